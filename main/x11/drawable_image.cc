#include "main/x11/drawable_image.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace tessavant::computer_use {
namespace {

// GetImage strips of about this many bytes.
constexpr size_t kStripBytes = 1 << 22;

// One channel of a pixel, scaled to 8 bits.
struct ChannelShift {
  uint32_t mask;
  int shift;
  uint32_t top;
  explicit ChannelShift(uint32_t m)
      : mask(m), shift(std::countr_zero(m | 0x80000000u)), top(m >> shift) {}
  uint8_t of(uint32_t pixel) const {
    if (top == 0) return 0;
    const uint32_t v = (pixel & mask) >> shift;
    return top == 255 ? static_cast<uint8_t>(v) : static_cast<uint8_t>(v * 255 / top);
  }
};

std::optional<RgbImage> read_by_shm(X11Link& link, xcb_drawable_t drawable,
                                    const X11PixelFormat& format, int16_t x, int16_t y,
                                    uint16_t width, uint16_t height) {
  xcb_connection_t* c = link.xcb();
  const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
  if (shm == nullptr || !shm->present) return std::nullopt;
  const size_t bytes = size_t{width} * height * 4;
  const int id = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return std::nullopt;
  void* address = ::shmat(id, nullptr, SHM_RDONLY);
  if (address == reinterpret_cast<void*>(-1)) {
    ::shmctl(id, IPC_RMID, nullptr);
    return std::nullopt;
  }
  std::optional<RgbImage> image;
  const xcb_shm_seg_t segment = xcb_generate_id(c);
  X11Reply<xcb_generic_error_t> refused(
      xcb_request_check(c, xcb_shm_attach_checked(c, segment, static_cast<uint32_t>(id), 0)));
  // Once the server holds it, the segment goes with the last detach, even if this process ends.
  ::shmctl(id, IPC_RMID, nullptr);
  if (!refused && !link.broken()) {
    const auto reply = x11_reply(xcb_shm_get_image_reply, c,
                                 xcb_shm_get_image(c, drawable, x, y, width, height, ~0u,
                                                   XCB_IMAGE_FORMAT_Z_PIXMAP, segment, 0));
    if (reply && reply->depth == format.depth && reply->size >= bytes) {
      image = RgbImage{width, height, quom::Bytes(size_t{width} * height * 3)};
      x11_pixels_to_rgb(static_cast<const uint8_t*>(address), size_t{width} * height, format,
                        image->rgb.data());
    } else if (!reply) {
      // An error reply: the drawable's, which GetImage would give as well.
      image = RgbImage{};
    }
    xcb_shm_detach(c, segment);
  }
  ::shmdt(address);
  return image;
}

std::optional<RgbImage> read_by_strips(X11Link& link, xcb_drawable_t drawable,
                                       const X11PixelFormat& format, int16_t x, int16_t y,
                                       uint16_t width, uint16_t height) {
  xcb_connection_t* c = link.xcb();
  RgbImage image{width, height, quom::Bytes(size_t{width} * height * 3)};
  const uint16_t rows =
      static_cast<uint16_t>(std::clamp<size_t>(kStripBytes / (size_t{width} * 4), 1, height));
  for (uint16_t top = 0; top < height; top = static_cast<uint16_t>(top + rows)) {
    const uint16_t count = std::min<uint16_t>(rows, static_cast<uint16_t>(height - top));
    const auto reply = x11_reply(xcb_get_image_reply, c,
                                 xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, x,
                                               static_cast<int16_t>(y + top), width, count, ~0u));
    const size_t pixels = size_t{width} * count;
    if (!reply || reply->depth != format.depth ||
        static_cast<size_t>(xcb_get_image_data_length(reply.get())) < pixels * 4) {
      return std::nullopt;
    }
    x11_pixels_to_rgb(xcb_get_image_data(reply.get()), pixels, format,
                      image.rgb.data() + size_t{top} * width * 3);
  }
  return image;
}

}  // namespace

std::optional<X11PixelFormat> x11_pixel_format(const X11Link& link, xcb_visualid_t visual,
                                               uint8_t depth) {
  if (depth != 24 && depth != 32) return std::nullopt;
  const xcb_setup_t* setup = xcb_get_setup(link.xcb());
  bool stored_in_32 = false;
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
    if (it.data->depth == depth) stored_in_32 = it.data->bits_per_pixel == 32;
  }
  if (!stored_in_32) return std::nullopt;
  for (auto d = xcb_screen_allowed_depths_iterator(&link.screen()); d.rem > 0; xcb_depth_next(&d)) {
    if (d.data->depth != depth) continue;
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
      const xcb_visualtype_t& type = *v.data;
      if ((visual != 0 && type.visual_id != visual) || type._class != XCB_VISUAL_CLASS_TRUE_COLOR) {
        continue;
      }
      return X11PixelFormat{depth, type.red_mask, type.green_mask, type.blue_mask,
                            setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST};
    }
  }
  return std::nullopt;
}

void x11_pixels_to_rgb(const uint8_t* data, size_t count, const X11PixelFormat& format,
                       uint8_t* out) {
  const ChannelShift red(format.red_mask), green(format.green_mask), blue(format.blue_mask);
  for (size_t i = 0; i < count; ++i, data += 4, out += 3) {
    const uint32_t pixel = format.msb_first
                               ? (uint32_t{data[0]} << 24) | (uint32_t{data[1]} << 16) |
                                     (uint32_t{data[2]} << 8) | data[3]
                               : (uint32_t{data[3]} << 24) | (uint32_t{data[2]} << 16) |
                                     (uint32_t{data[1]} << 8) | data[0];
    out[0] = red.of(pixel);
    out[1] = green.of(pixel);
    out[2] = blue.of(pixel);
  }
}

std::optional<RgbImage> read_drawable(X11Link& link, xcb_drawable_t drawable,
                                      const X11PixelFormat& format, int16_t x, int16_t y,
                                      uint16_t width, uint16_t height) {
  std::optional<RgbImage> image = read_by_shm(link, drawable, format, x, y, width, height);
  if (image) {
    if (image->empty()) return std::nullopt;
    return image;
  }
  if (link.broken()) return std::nullopt;
  return read_by_strips(link, drawable, format, x, y, width, height);
}

}  // namespace tessavant::computer_use
