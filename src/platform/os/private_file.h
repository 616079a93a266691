// Files whose contents decide what a run trusts: the installation's
// configuration holds the engine's key and says where the usage report and
// its token go, with the CA file that vouches for that server. Whoever can
// write such a file can redirect the token, so it is used only when nobody
// but this process's user or the system's administrator can have written
// it, as ssh treats its configuration: a file another user owns, or that
// anyone but its owner may write, is refused.
//
// Thread safety: any thread. Ownership: the caller's text is written, never
// kept.
#pragma once

#include <string>

#include "platform/os/env.h"

namespace platform {

// Whether an open file of the system's Env (through any wrappers) may be
// used: Ok, or kAccessDenied with the file and the reason in the message.
// POSIX: the owner is this process's effective user or root, and neither
// the group nor others have write permission. Windows: the owner is this
// user, the administrators or the system account, and the access list lets
// nobody else write the file or change its access.
Status CheckOwnerOnlyWrites(File* file);

// The whole text of such a file, read through the one open of the default
// Env that was checked, so what was checked is what is read. kNotFound when
// there is no file (text empty); the refusal, a link or special file's
// kNotRegularFile or a failed read otherwise, with text empty: nothing of a
// refused file is ever handed out.
Status ReadPrivateFile(const std::string& path, std::string* text);

}  // namespace platform
