#include "engine/write_root.h"

#include "engine/document.h"
#include "engine/flow_reconcile.h"
#include "engine/flow_xml.h"
#include "engine/roots.h"
#include "engine/sheet_reconcile.h"
#include "engine/xml.h"

namespace tessavant::engine::xml {

quom::Result<void, source::Error> write_root(const Document& document, const Element& root) {
  if (document.kind() == Kind::Sheet) return sheet::reconcile(document.doc(), root);
  const quom::TextHandler body = root_text(document.doc(), "body");
  auto written = QUOM_TRY(document_of(root));
  return reconcile(body, written);
}

}  // namespace tessavant::engine::xml
