#include "savedvars/reader.h"

#include <new>

#include "savedvars/doc.h"

namespace vd {

// The compact form is the one reader; the owning tree is a copy of it.
SvParse parseSV(std::string_view text) {
  SvDocParse d = parseSVDoc(text);
  try {
    return SvParse{svTableOf(d.doc.globals()), std::move(d.error)};
  } catch (const std::bad_alloc&) {
    return SvParse{{}, Error::make("nincs elég memória")};
  }
}

}  // namespace vd
