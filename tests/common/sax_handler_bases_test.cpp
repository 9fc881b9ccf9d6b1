// The SAX handler bases of the object XML reader answer their own
// interface and IUnknown, and refuse every other interface.
#include <gtest/gtest.h>

#include "common/xml_reader.h"

namespace {

struct ContentOnly : SAXContentHandlerImpl {};
struct DtdOnly : SAXDTDHandlerImpl {};
struct ErrorsOnly : SAXErrorHandlerImpl {};

// What QueryInterface answers for `riid`: its code, and whether it handed
// out `expected` (for success) or cleared the out pointer (for failure).
template <typename Handler>
void ExpectAnswer(Handler& handler, REFIID riid, HRESULT code, void* expected) {
  void* out = reinterpret_cast<void*>(0x1);  // something to be overwritten
  EXPECT_EQ(handler.QueryInterface(riid, &out), code);
  EXPECT_EQ(out, expected);
}

TEST(SaxHandlerBases, AnswerTheirOwnInterfaceAndRefuseTheOthers) {
  ContentOnly content;
  void* const contentSelf = static_cast<ISAXContentHandler*>(&content);
  ExpectAnswer(content, IID_IUnknown, S_OK, contentSelf);
  ExpectAnswer(content, IID_ISAXContentHandler, S_OK, contentSelf);
  ExpectAnswer(content, IID_ISAXErrorHandler, E_NOINTERFACE, nullptr);
  ExpectAnswer(content, IID_ISAXDTDHandler, E_NOINTERFACE, nullptr);
  ExpectAnswer(content, IID_IDispatch, E_NOINTERFACE, nullptr);

  DtdOnly dtd;
  void* const dtdSelf = static_cast<ISAXDTDHandler*>(&dtd);
  ExpectAnswer(dtd, IID_ISAXDTDHandler, S_OK, dtdSelf);
  ExpectAnswer(dtd, IID_IUnknown, S_OK, dtdSelf);
  ExpectAnswer(dtd, IID_ISAXContentHandler, E_NOINTERFACE, nullptr);

  ErrorsOnly errors;
  void* const errorsSelf = static_cast<ISAXErrorHandler*>(&errors);
  ExpectAnswer(errors, IID_ISAXErrorHandler, S_OK, errorsSelf);
  ExpectAnswer(errors, IID_IUnknown, S_OK, errorsSelf);
  ExpectAnswer(errors, IID_ISAXContentHandler, E_NOINTERFACE, nullptr);

  EXPECT_EQ(content.QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

}  // namespace
