// Text parts, attachments, their collection and the boundary stack.
#include <gtest/gtest.h>

#include "framework/exception.h"
#include "message/message_parts.h"

// A part joins the collection as it is created, so those whose pointers are dropped here still
// count. The attachment with a Content-ID among its extra headers is counted twice, as an
// attachment and as a related part: 2 texts, 2 attachments, 1 related, 4 parts.
TEST(MessageParts, CountsAndRelatedParts) {
  TIdMessageParts parts;
  EXPECT_EQ(parts.AttachmentEncoding(), "MIME");
  EXPECT_NE(parts.EncoderEntry(), nullptr);
  TIdText::Create(&parts);
  TIdText::Create(&parts);
  TIdAttachment* a = TIdAttachment::Create(&parts, "/tmp/x.bin");
  TIdAttachment::Create(&parts, "/tmp/y.bin");
  a->ExtraHeaders()->Add("Content-ID: <part1>");
  parts.CountParts();
  EXPECT_EQ(parts.NumTextParts(), 2);
  EXPECT_EQ(parts.NumAttachments(), 2);
  EXPECT_EQ(parts.NumRelatedParts(), 1);
  EXPECT_EQ(parts.Count(), 4);
  // Items are zero-based and in order of creation, so the third part made has index 2.
  EXPECT_EQ(parts.Items(2), a);
}

TEST(MessageParts, TheAbstractPartCanNotBeCreated) {
  TIdMessageParts parts;
  try {
    parts.Add();
    ADD_FAILURE() << "no exception";
  } catch (const EIdMessageException& e) {
    // Caught by its base class, then checked for the exact one, so handlers for either type work.
    EXPECT_NE(dynamic_cast<const EIdCanNotCreateMessagePart*>(&e), nullptr);
    // The two blanks after the first sentence and the one at the end belong to the expected text.
    EXPECT_EQ(e.Message(), "TIdMessagePart can not be created.  Use descendant classes. ");
  }
  EXPECT_EQ(parts.Count(), 0);
  TIdText::Create(&parts);
  EXPECT_THROW(parts.Add(), EIdCanNotCreateMessagePart);  // nothing left pending
  EXPECT_EQ(parts.Count(), 1);
}

// The name is what follows the last slash, backslash or drive colon, so both path styles work on
// one platform. A bare file name serves as name and path alike.
TEST(MessageParts, AttachmentNames) {
  TIdMessageParts parts;
  EXPECT_EQ(TIdAttachment::Create(&parts, "/home/u/docs/report.pdf")->AttachmentName(), "report.pdf");
  EXPECT_EQ(TIdAttachment::Create(&parts, "C:\\Docs\\report.pdf")->AttachmentName(), "report.pdf");
  EXPECT_EQ(TIdAttachment::Create(&parts, "D:report.pdf")->AttachmentName(), "report.pdf");
  TIdAttachment* bare = TIdAttachment::Create(&parts, "report.pdf");
  EXPECT_EQ(bare->AttachmentName(), "report.pdf");
  EXPECT_EQ(bare->SourcePath(), "report.pdf");
}

TEST(MessageParts, TextLinesAndHeaderAccessors) {
  TIdMessageParts parts;
  TIdText* empty = TIdText::Create(&parts);
  EXPECT_EQ(empty->TextLines()->Count(), 0);
  TStringList lines;
  lines.Add("one");
  lines.Add("two");
  TIdText* text = TIdText::Create(&parts, &lines);
  lines.Clear();
  EXPECT_EQ(text->TextLines()->Count(), 2);  // a copy
  text->SetContentType("text/plain; charset=\"iso-8859-2\"");
  text->SetContentTransfer("quoted-printable");
  // Each setter writes one header line of its own, hence two.
  EXPECT_EQ(text->PartHeaders()->Count(), 2);
  EXPECT_EQ(text->ContentType(), "text/plain; charset=\"iso-8859-2\"");
  // Setting an empty value removes the header line instead of storing an empty one, so the look-up
  // gives -1 and the other header is untouched.
  text->SetContentType("");
  EXPECT_EQ(text->ContentType(), "");
  EXPECT_EQ(text->PartHeaders()->IndexOfHeader("Content-Type"), -1);
  EXPECT_EQ(text->ContentTransfer(), "quoted-printable");
}

// Assign overwrites the target's headers, extra headers and attachment name but leaves its source
// path, so afterwards b is named one.bin while its path still ends in two.bin.
TEST(MessageParts, CopyFrom) {
  TIdMessageParts parts;
  TIdAttachment* a = TIdAttachment::Create(&parts, "/a/one.bin");
  a->SetContentType("application/pdf");
  a->SetContentTransfer("base64");
  a->SetDisposition("inline");
  a->ExtraHeaders()->Add("Content-ID: <x>");
  TIdAttachment* b = TIdAttachment::Create(&parts, "/b/two.bin");
  b->Assign(a);
  EXPECT_EQ(b->ContentType(), "application/pdf");
  EXPECT_EQ(b->ContentTransfer(), "base64");
  EXPECT_EQ(b->Disposition(), "inline");
  EXPECT_EQ(b->AttachmentName(), "one.bin");
  EXPECT_EQ(b->SourcePath(), "/b/two.bin");  // not copied
  EXPECT_EQ(b->ExtraHeaders()->Count(), 1);

  TStringList lines;
  lines.Add("hello");
  TIdText* t1 = TIdText::Create(&parts, &lines);
  TIdText* t2 = TIdText::Create(&parts);
  t2->Assign(t1);
  EXPECT_EQ(t2->TextLines()->Count(), 1);
  // A part of another class is refused by the generic copy.
  EXPECT_THROW(t2->Assign(a), EConvertError);
  EXPECT_THROW(a->Assign(t1), EConvertError);
}

TEST(MessageParts, UnknownEncoderKeepsThePreviousOne) {
  TIdMessageParts parts;
  // A value other than the default "MIME" comes first, so a fallback to the default would show up
  // as a change. The failed call must alter neither the name nor the encoder entry.
  parts.SetAttachmentEncoding("uue");
  TIdMessageEncoderInfo* entry = parts.EncoderEntry();
  EXPECT_THROW(parts.SetAttachmentEncoding("BinHex"), EIdException);
  EXPECT_EQ(parts.AttachmentEncoding(), "uue");
  EXPECT_EQ(parts.EncoderEntry(), entry);
}

// Pushing an empty boundary does nothing. Pushing the one already on top, compared without case,
// adds no level but sets the repeated flag, so a single Pop after "inner" and "INNER" returns to
// "outer".
TEST(MessageParts, BoundaryStack) {
  TIdMIMEBoundary stack;
  EXPECT_EQ(stack.Boundary(), "");
  stack.Push("outer");
  stack.Push("");
  EXPECT_EQ(stack.Count(), 1);
  stack.Push("inner");
  stack.Push("INNER");
  EXPECT_EQ(stack.Count(), 2);
  EXPECT_TRUE(stack.Repeated());
  EXPECT_EQ(stack.Boundary(), "inner");
  stack.Pop();
  EXPECT_EQ(stack.Boundary(), "outer");
  // A different boundary clears the repeated flag again.
  stack.Push("next");
  EXPECT_FALSE(stack.Repeated());
  stack.Clear();
  EXPECT_EQ(stack.Count(), 0);
  // The boundary comes back in upper case, so comparing it with the original header text has to
  // ignore case. Without a boundary parameter the result is empty.
  EXPECT_EQ(TIdMIMEBoundary::FindBoundary("multipart/mixed; boundary=\"=_Next\"; x=y"), "=_NEXT");
  EXPECT_EQ(TIdMIMEBoundary::FindBoundary("multipart/mixed; Boundary=abc; x=y"), "ABC; X=Y");
  EXPECT_EQ(TIdMIMEBoundary::FindBoundary("text/plain"), "");
}
