#pragma once
// The people tables of all accounts merged through the server and written
// back into the files while the game is not running.
#include <string>
#include <vector>

#include "core/app.h"
#include "savedvars/value.h"

namespace vd {

// Sends the tables; the server's merged table (possibly empty).
Result<SvTable> syncPeople(const Config& c, const std::vector<const SvTable*>& tables);
// Merges and writes back; the number of files written. Each file written
// is first kept as a copy in the data folder's backups, stamped `now`; a
// file whose copy fails is not written (the log says why).
Result<int> peopleSync(const Config& c, Clock::time_point now = Clock::now());
// The stamps of the SavedVariables files, each followed by ";".
std::string peopleSignature(const std::string& wow);
// The automation loop's job.
void peopleTick(App& app);

}  // namespace vd
