// The usage record a direct reindex posts when it deleted duplicate
// records: best effort, every failure swallowed, the transport library
// loaded for this one report only.
#include "reporting/usage_report.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/os/activity.h"
#include "platform/os/bstr.h"
#include "platform/os/library.h"
#include "reporting/quickbase.h"
#include "reporting/transport_interface.h"
#include "settings/account.h"
#include "settings/install_config.h"
#include "settings/install_dirs.h"

namespace {

constexpr const char* kTaxYear = "2018";
constexpr const char* kEngineVersion = "2018210012";

// Values are element content: the three characters that could end or open
// markup become entity references.
std::string XmlText(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Field(const char* name, const std::string& value) {
  return std::string("<field name='") + name + "'>" + XmlText(value) + "</field>";
}

std::string Decimal(int32_t n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d", n);
  return buf;
}

void Wipe(std::string& s) {
  if (!s.empty()) explicit_bzero(s.data(), s.size());
  s.clear();
}

// The CA file's call is not in the suite's table: a transport that has it
// exports it by this name, and one without it is never asked past its table.
using SetCaFileProc = int32_t(CVINETR_CALL*)(IInetTransport*, platform::BSTR);
constexpr const char* kSetCaFileExportName = "SetCaFile";

void SendThrough(IInetTransport* transport, SetCaFileProc setCaFile, int32_t clientraSize,
                 int32_t recordsImpacted) {
  platform::BSTR moduleName = platform::AnsiToBstr(kTransportLibraryName);
  inet::SetModuleName(transport, moduleName);
  platform::SysFreeString(moduleName);

  int32_t state = 0;
  if (inet::Prepare(transport, &state, 0, 1, 1, 0, 0) == kTransportFail) return;

  InstallConfig config = LoadInstallConfig();
  if (!config.caFile.empty()) {
    // The token goes only to a site checked against the configured CA.
    if (!setCaFile) {
      Wipe(config.appToken);
      platform::NoteUsageReportWithheld(
          "not sent: CaFile is set, and the transport library has no call to take it (no SetCaFile export)");
      return;
    }
    platform::BSTR ca = platform::AnsiToBstr(config.caFile);
    const int32_t status = setCaFile(transport, ca);
    platform::SysFreeString(ca);
    if (status != kTransportOk) {
      Wipe(config.appToken);
      platform::NoteUsageReportWithheld("not sent: the transport library refused the CA file");
      return;
    }
  }

  std::string fields = "<apptoken>" + XmlText(config.appToken) + "</apptoken>";
  Wipe(config.appToken);
  fields += Field("CAN", GetAccountNumber());
  fields += Field("Tax_Year", kTaxYear);
  fields += Field("Engine_Version", kEngineVersion);
  fields += Field("Clientra_Size", Decimal(clientraSize));
  fields += Field("WorkStationID", GetWorkStationName());
  fields += Field("Records_Impacted", Decimal(recordsImpacted));

  std::string response;
  try {
    zqbQuickBase client;
    client.AddRecord(transport, config.usageReportTableId.c_str(), fields, response);
  } catch (zqbQuickBaseException* e) {
    delete e;
  } catch (...) {
  }
  Wipe(fields);
}

}  // namespace

namespace reporting {

void SendUsageReport(int32_t clientraSize, int32_t recordsImpacted) {
  platform::LibraryHandle library = nullptr;
  IInetTransport* transport = nullptr;
  try {
    library = platform::LoadLibrary(kTransportLibraryName);
    if (!library) return;
    auto getInterface = reinterpret_cast<DllGetInterfaceProc>(
        platform::GetProcAddress(library, kTransportExportName));
    IInetTransport* out = nullptr;
    auto setCaFile = reinterpret_cast<SetCaFileProc>(platform::GetProcAddress(library, kSetCaFileExportName));
    if (getInterface && getInterface(&out) == 0 && out) {
      transport = out;
      SendThrough(transport, setCaFile, clientraSize, recordsImpacted);
    }
  } catch (zqbQuickBaseException* e) {
    delete e;
  } catch (...) {
  }
  // Whatever happened above, the reference and the library go back.
  try {
    if (transport) inet::Release(transport);
  } catch (...) {
  }
  if (library) platform::FreeLibrary(library);
}

}  // namespace reporting
