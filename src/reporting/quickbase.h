// The minimal client of QuickBase's XML API: one request through the
// internet transport, the response read back from the transport's file, and
// every failure thrown as a heap-allocated zqbQuickBaseException that the
// catcher deletes.
#pragma once

#include <cstdint>
#include <string>

#include "reporting/transport_interface.h"

class zqbQuickBaseException {
 public:
  zqbQuickBaseException(int32_t code, std::string text, std::string detail);
  virtual ~zqbQuickBaseException();

  int32_t code;        // QuickBase's or the transport's code; -1 no response, -2 not understood
  std::string text;    // its text, or the client's own message
  std::string detail;  // the whole response when one was received
};

class zqbQuickBase {
 public:
  zqbQuickBase();  // the realm host comes from the installation's configuration
  virtual ~zqbQuickBase();

  // API_AddRecord with this client's ticket; returns when QuickBase answers
  // error code 0. A null tableId addresses "main".
  void AddRecord(IInetTransport* transport, const char* tableId, const std::string& fieldText,
                 std::string& response);

  // Any action: fieldText goes inside the request envelope unchanged.
  void DoQuery(IInetTransport* transport, const char* action, const char* tableId,
               const std::string& fieldText, std::string& response, const std::string& ticket);

  // The text between the first "<name>" and the first "</name>" of text;
  // empty when either is missing, out of order, or the element is empty.
  static std::string ElementText(const std::string& name, const std::string& text);

  std::string ticket;     // sent only when non-empty; nothing here sets it
  std::string realmHost;  // host name of the reporting account's realm

 private:
  void Post(IInetTransport* transport, const std::string& url, const std::string& headers,
            const std::string& body, std::string& response);
  static void CheckResponse(const std::string& response);
};
