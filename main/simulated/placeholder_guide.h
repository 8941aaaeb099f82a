// PlaceholderGuide: stands in for the whole guide window until it is built, journaling each call
// as {"what":"guide","show":bool} or {"what":"guide","offer":true}.
#pragma once

#include "main/guide_control.h"
#include "main/simulated/journal.h"

namespace tessavant::computer_use {

class PlaceholderGuide final : public GuideControl {
 public:
  explicit PlaceholderGuide(Journal& journal) : journal_(journal) {}
  void show(bool quit_on_close) override;
  void offer() override;

 private:
  Journal& journal_;
};

}  // namespace tessavant::computer_use
