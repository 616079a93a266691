// The transport library as an installation holds it: a link named
// libcvinetr.so in the installation directory, pointing at the build's real
// or fake library.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace cvtest {

inline std::string TransportLinkPath(const std::string& installDir) {
  return installDir + (installDir.ends_with('/') ? "" : "/") + "libcvinetr.so";
}

inline void LinkTransport(const std::string& installDir, const std::string& library) {
  const std::string link = TransportLinkPath(installDir);
  unlink(link.c_str());
  ASSERT_EQ(symlink(library.c_str(), link.c_str()), 0);
}

// Whether the installation's transport library is loaded in this process.
inline bool TransportLoaded(const std::string& installDir) {
  void* h = dlopen(TransportLinkPath(installDir).c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

}  // namespace cvtest
