// The office engine as the office host and the file interchange reach it: one header naming the
// documents, kinds, workbook and deck readers, colours and addresses of the office model, and the
// few calls of the replicated document underneath (version, export, import, fork, undo) that they
// use directly. Everything here is the engine's own; this header only gathers the names.
//
//   office::Document d = office::Document::new_(office::Kind::Sheet);
//   office::VersionVector before = d.doc().oplog_vv();
//   quom::Bytes blob = QUOM_TRY(d.doc().export_(office::ExportMode::Updates{before}));
//   office::UndoManager undo = office::UndoManager::new_(d.doc());
#pragma once

#include "engine/address.h"
#include "engine/deck.h"
#include "engine/deck_html.h"
#include "engine/document.h"
#include "engine/flow.h"
#include "engine/geometry.h"
#include "engine/kind.h"
#include "engine/roots.h"
#include "engine/sheet.h"
#include "engine/sheet_display.h"
#include "engine/sheet_input.h"
#include "engine/source.h"
#include "engine/source_edit.h"
#include "quom-common/container_id.h"
#include "quom-internal/encoding/apply_decoded_changes.h"
#include "quom-internal/encoding/export_mode.h"
#include "quom-internal/quom/commit_options.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/version/version_vector.h"
#include "quom/undo_manager.h"

namespace tessavant::office {

// Documents and kinds.
using engine::Document;
using engine::Kind;
namespace document = engine::document;

// The model's readers and source forms.
namespace source = engine::source;
namespace flow = engine::flow;
namespace deck = engine::deck;
namespace html = engine::html;
namespace sheet = engine::sheet;
using engine::root_text;
using engine::geometry::Color;
using engine::sheet::Address;

// The replicated document underneath.
using quom::CommitOptions;
using quom::ExportMode;
using quom::QuomDoc;
using quom::VersionVector;
using quom::api::UndoManager;

}  // namespace tessavant::office
