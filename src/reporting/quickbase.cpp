/*
 * Sends requests to Quickbase as XML over an HTTP transport and turns each reply into either a
 * response string or a thrown exception. AddRecord goes through DoQuery, which builds the headers,
 * address and body, lets Post carry them, and then has CheckResponse judge the reply. Post reports
 * transport errors and CheckResponse reports those the service states in its XML.
 * zqbQuickBaseException is thrown as a pointer, so handlers must catch a pointer and delete it.
 */
#include "reporting/quickbase.h"

#include <cctype>
#include <climits>
#include <cstring>

#include "platform/os/bstr.h"
#include "platform/os/env.h"
#include "platform/framework/exceptions.h"
#include "settings/install_config.h"

namespace {

// A wide string owned for the length of one call, freed on every path.
class WideArg {
 public:
  // A null string is taken as lack of memory. Throwing here is safe for arguments built earlier in
  // the same function, whose destructors still run.
  explicit WideArg(const std::string& ansi) : s_(platform::AnsiToBstr(ansi)) {
    if (!s_) throw platform::MemoryException();
  }
  ~WideArg() { platform::SysFreeString(s_); }
  WideArg(const WideArg&) = delete;
  WideArg& operator=(const WideArg&) = delete;
  platform::BSTR get() const { return s_; }

 private:
  platform::BSTR s_;
};

// A wide string the transport hands back.
class WideResult {
 public:
  WideResult() = default;
  ~WideResult() { platform::SysFreeString(s_); }
  WideResult(const WideResult&) = delete;
  WideResult& operator=(const WideResult&) = delete;
  // The transport stores its string straight into s_, and the destructor then frees it. Use a
  // fresh object for each call, because a second store would lose the first string.
  platform::BSTR* out() { return &s_; }
  std::string ansi() const { return s_ ? platform::BstrToAnsi(s_) : std::string(); }

 private:
  platform::BSTR s_ = nullptr;
};

// The body holds the application token: its narrow copies are cleared
// before the memory is given back.
void Wipe(std::string& s) {
  // Zeroing must come before clear(), which sets the size to 0 and would leave nothing to
  // overwrite.
  if (!s.empty()) explicit_bzero(s.data(), s.size());
  s.clear();
}

// As the C library's atoi reads a number, without its overflow.
int32_t LeadingNumber(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int64_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    v = v * 10 + (s[i] - '0');
    // Stopping one past INT32_MAX keeps v from overflowing on long digit runs yet still lets the
    // lowest value through: "-2147483648" becomes 2147483648 and is negated to INT32_MIN, while
    // "99999999999" is clamped to 2147483647.
    if (v > INT32_MAX) {
      v = static_cast<int64_t>(INT32_MAX) + 1;
      break;
    }
  }
  if (negative) v = -v;
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace

zqbQuickBaseException::zqbQuickBaseException(int32_t code, std::string text, std::string detail)
    : code(code), text(std::move(text)), detail(std::move(detail)) {}

zqbQuickBaseException::~zqbQuickBaseException() = default;

// The host is read from the install configuration when the object is made, and DoQuery builds its
// addresses from it.
zqbQuickBase::zqbQuickBase() : realmHost(LoadInstallConfig().realmHost) {}

zqbQuickBase::~zqbQuickBase() = default;

void zqbQuickBase::AddRecord(IInetTransport* transport, const char* tableId,
                             const std::string& fieldText, std::string& response) {
  DoQuery(transport, "API_AddRecord", tableId, fieldText, response, ticket);
}

void zqbQuickBase::DoQuery(IInetTransport* transport, const char* action, const char* tableId,
                           const std::string& fieldText, std::string& response,
                           const std::string& ticket) {
  std::string headers = "Content-Type: application/xml-urlencoded\r\nQUICKBASE-ACTION: ";
  headers += action ? action : "";
  // A null tableId addresses the "main" database instead of a table.
  std::string url = "https://" + realmHost + "/db/" + (tableId ? tableId : "main");
  std::string body = "<qdbapi>";
  if (!ticket.empty()) body += "<ticket>" + ticket + "</ticket>";
  // The field text goes in unescaped, so the caller must pass finished XML elements.
  body += fieldText;
  body += "</qdbapi>";
  // The body is wiped on both ways out, and the rethrow passes on the same exception.
  // CheckResponse runs after the wipe and needs only the response.
  try {
    Post(transport, url, headers, body, response);
  } catch (...) {
    Wipe(body);
    throw;
  }
  Wipe(body);
  CheckResponse(response);
}

void zqbQuickBase::Post(IInetTransport* transport, const std::string& url,
                        const std::string& headers, const std::string& body,
                        std::string& response) {
  std::string tempDir = platform::DefaultEnv()->TempDirectory();

  WideArg wUrl(url);
  WideArg wBody(body);
  WideArg wTemp(tempDir);
  WideArg wHeaders(headers);
  WideResult responseFile;
  // The reply does not come back in memory: the transport returns the name of a file, which is
  // read and removed below.
  inet::PostRequest(transport, wUrl.get(), wBody.get(), wTemp.get(), responseFile.out(),
                    wHeaders.get(), 0, 0, 0);
  // The body's wide copy also holds the token.
  explicit_bzero(wBody.get(), platform::SysStringLen(wBody.get()) * sizeof(char16_t));

  int32_t code = 0;
  // The transport keeps its own error code, and it is checked before the file name is trusted.
  inet::GetLastErrorCode(transport, &code);
  if (code != 0) {
    WideResult text;
    inet::GetErrorText(transport, code, text.out());
    throw new zqbQuickBaseException(code, text.ansi(), std::string());
  }

  std::string path = responseFile.ansi();
  response.clear();
  // With no file name, or a file that cannot be read, the response stays empty, and CheckResponse
  // then reports it as code -1.
  if (path.empty()) return;
  std::string data;
  if (platform::ReadWholeFile(path, &data).ok()) {
    response = std::move(data);
    platform::DefaultEnv()->RemoveFile(path);  // a file left behind is harmless
  }
}

void zqbQuickBase::CheckResponse(const std::string& response) {
  if (response.empty()) throw new zqbQuickBaseException(-1, "No Response from Quickbase", std::string());
  std::string code = ElementText("errcode", response);
  std::string text = ElementText("errtext", response);
  // A reply without an errcode element is not taken as success; the whole reply goes along as the
  // exception's detail.
  if (code.empty()) {
    throw new zqbQuickBaseException(-2, "Unrecognized response from Quickbase", response);
  }
  int32_t n = LeadingNumber(code);
  if (n != 0) throw new zqbQuickBaseException(n, text, response);
}

// Finds the first literal opening and closing tags, so a tag with attributes is not matched. In
// "<errcode>83</errcode>" start is 9 and end is 11, giving "83". An absent element and an empty
// one both give an empty string.
std::string zqbQuickBase::ElementText(const std::string& name, const std::string& text) {
  const std::string open = "<" + name + ">";
  const std::string close = "</" + name + ">";
  size_t at = text.find(open);
  if (at == std::string::npos) return std::string();
  size_t start = at + open.size();
  size_t end = text.find(close);
  if (end == std::string::npos || end <= start) return std::string();
  return text.substr(start, end - start);
}
