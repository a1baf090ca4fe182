// Names and texts of the access client's result codes, for its own classes (the flat
// zvuagc_error_name and zvuagc_strerror call these). Constant texts; any thread.
#pragma once

namespace zvuagc {

const char* ErrorName(int code);
const char* StrError(int code);

}  // namespace zvuagc
