// An SMTP session whose every reply comes from the fuzz input, split into
// random pieces: greeting, EHLO (and its login mechanisms), HELO, AUTH
// LOGIN, MAIL, RCPT, DATA and the end of the data. Whatever the server
// says, the client ends with a result or a clean exception, and the
// mechanisms it took from the EHLO reply are upper-case words.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "framework/sysutils.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/split_io_handler.h"
#include "message/message.h"
#include "net/exceptions.h"
#include "smtp/smtp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  KeepNetworkStack();
  FuzzedDataProvider data(bytes, size);
  const bool login = data.ConsumeBool();
  std::vector<int> pieces = TakePieces(data);
  const std::string input = data.ConsumeRemainingBytesAsString();

  TIdSMTP smtp(nullptr);
  smtp.SetHeloName("fuzz.example");
  if (login) {
    smtp.SetAuthenticationType(atLogin);
    smtp.SetUsername("user");
    smtp.SetPassword("secret");
  }
  SplitIOHandler handler(input, pieces);
  smtp.SetIOHandler(&handler);
  TIdMessage message;
  message.From()->SetAddress("from@example.com");
  message.Recipients()->Add()->SetAddress("to@example.com");
  message.SetSubject("ZOZ20ID");
  message.Body()->Add("WIG20 1234,56");
  try {
    smtp.Connect();
    for (int i = 0; i < smtp.OfferedMechanisms()->Count(); ++i) {
      const std::string& word = smtp.OfferedMechanisms()->Strings(i);
      FUZZ_CHECK(!word.empty() && word == UpperCase(word) && word.find(' ') == std::string::npos);
    }
    smtp.Send(&message);
  } catch (const EIdException&) {
  }
  try {
    smtp.Disconnect();
  } catch (const EIdException&) {
  }
  smtp.SetIOHandler(nullptr);
  return 0;
}
