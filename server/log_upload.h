#pragma once
// Sends one combat log (or only its new logging run) gzip-compressed, with
// the account's SavedVariables file, as a form streamed while it is read.
#include <cstdint>
#include <functional>
#include <string>

#include "core/config.h"
#include "core/error.h"

namespace vd {

// Called with the bytes of the log read so far and the bytes expected.
using ProgressFn = std::function<void(std::int64_t done, std::int64_t total)>;

// Where the part to send starts: 0 the whole file, n > 0 from that byte, -1
// nothing new (the log grew, but no new logging run began); an error when
// the log cannot be read while looking.
Result<std::int64_t> newPartOffset(const Config& c, const std::string& logPath, std::int64_t size);

// Uploads the log at logPath with the SavedVariables file at svPath ("" for
// none). No error on success; errs::nothingNew, errs::duplicate, errs::auth,
// "HTTP %d", the server's refusal text, or a transport or file error.
Error uploadLog(const Config& c, const std::string& logPath, const std::string& svPath, const ProgressFn& progress);

}  // namespace vd
