// Replacing a file whole: the new bytes go to a temporary file in the same
// folder, are flushed to disk and renamed over the old file. Readers see the
// old file or the new one, never a part; a failure leaves the old file as it
// was and removes the temporary. The file keeps its permissions (a new file
// gets 0666 less the umask); a symbolic link is written through.
#pragma once

#include <string>
#include <string_view>

namespace kv::profile {

bool ReplaceFile(const std::string& path, std::string_view bytes);

}  // namespace kv::profile
