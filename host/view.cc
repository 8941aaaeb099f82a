#include "host/view.h"

#include "host/base64.h"
#include "host/render/png.h"
#include "host/render/scene.h"

namespace tessavant::host {

quom::Result<nlohmann::json, HostError> view(const Open& open, size_t page) {
  const render::Picture picture =
      QUOM_TRY(render::scene(open.document, page, open.calculated.values));
  const std::string png = QUOM_TRY(render::png(picture));
  return nlohmann::json{{"page", page}, {"pages", picture.pages}, {"png", encode_base64(png)}};
}

quom::Result<nlohmann::json, HostError> deck(const Open& open) {
  if (open.document.kind() != office::Kind::Slides) {
    return quom::err(HostError("only a presentation has slides to draw"));
  }
  nlohmann::json sections = nlohmann::json::array();
  for (const office::deck::Slide& slide : office::deck::read(open.document.slides())) {
    sections.push_back(office::html::section(slide));
  }
  return nlohmann::json{{"head", office::root_text(open.document.doc(), "head").to_string()},
                        {"slides", std::move(sections)}};
}

}  // namespace tessavant::host
