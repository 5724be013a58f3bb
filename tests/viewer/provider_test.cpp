/*
 * Tests the provider's output side: the export file name it proposes, the writer that replaces a
 * file, and copying and exporting a loaded document in each format and text form. Each writer test
 * works in its own scratch folder. It checks the file's content, its permission bits and links,
 * and counts the folder's entries to show that no temporary file stays behind. The ProviderOutput
 * fixture creates a recording desktop before the document, so the save dialog and the clipboard
 * are scripted and recorded. Each of its tests loads text, sets the dialog's answer, then checks
 * the written files, the clipboard and the view's errors.
 */
#include "viewer/provider.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "tests/viewer/provider_fixture.h"

namespace kv {
namespace {

using test::ReadFile;
using test::TDocument;
using test::TRecordingDesktop;
using test::TScratchFolder;

// Only the last extension is dropped ("a.b.c.json" gives "a.b"). The path and the form name are
// appended only when present, and simple adds no form name. In the path, '/' and the control bytes
// \x01 and \x7f each become '_', while a literal backslash-u escape stays as text.
TEST(ExportFileName, BuiltFromTheFileNodePathAndForm) {
  struct {
    const char* FileName;
    const char* Path;
    TKTextFormat Form;
    const char* Expected;
  } cases[] = {
      {"/home/u/data.json", "", ktfSimple, "data"},
      {"/home/u/log.2020.json", "", ktfSimple, "log"},
      {"/home/u/a.b.c.json", "", ktfSimple, "a.b"},
      {"/home/u/noext", "", ktfSimple, "noext"},
      {"/home/u/data.json", "$.a", ktfFormatted, "data - $.a - Formatted"},
      {"/home/u/data.json", "", ktfMinified, "data - Minified"},
      {"/home/u/data.json", "$.[2].b", ktfSimple, "data - $.[2].b"},
      // document content never leads to another folder nor carries control bytes
      {"/home/u/data.json", "$.../../etc/x", ktfSimple, "data - $..._.._etc_x"},
      {"/home/u/data.json", "$.a\\u0000\x01\x7f", ktfSimple, "data - $.a\\u0000__"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExportFileName(c.FileName, c.Path, c.Form), c.Expected) << c.Path;

  // Cut to 255 bytes without splitting a character: "é" is two bytes, "data - $" eight.
  std::string path = "$";
  // 200 two-byte characters make a 401-byte path. Eight bytes of "data - $" leave room for 123
  // whole characters (8 + 246 = 254), because a 124th would reach 256.
  for (int i = 0; i < 200; ++i) path += "\xC3\xA9";
  const std::string cut = ExportFileName("/d/data.json", path, ktfSimple);
  EXPECT_EQ(cut.size(), 254u);
  EXPECT_EQ(cut.substr(cut.size() - 2), "\xC3\xA9");
}

// The file's old mode 0640 is set with chmod, so the check below shows that replacing keeps the
// old file's permissions rather than applying the default for new files.
TEST(WriteFileReplacing, ReplacesKeepsPermissionsAndCleansUp) {
  TScratchFolder folder;
  const std::string target = folder.Write("out.json", "old");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  WriteFileReplacing(target, [](TTextWriter& w) { w.Add("new"); });
  EXPECT_EQ(ReadFile(target), "new");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // A failing write leaves the old file and no temporary file behind.
  EXPECT_THROW(WriteFileReplacing(target, [](TTextWriter& w) {
                 w.Add("partial");
                 throw TKException("disk full");
               }),
               TKException);
  EXPECT_EQ(ReadFile(target), "new");
  // The only entry left is out.json, so the written "partial" went to a temporary file that was
  // removed when the callback threw.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Folder()), {}), 1);

  // A link keeps pointing at the replaced file.
  const std::string link = folder.Path("link.json");
  // Writing through the link must replace the file the link points to, not the link itself.
  std::filesystem::create_symlink(target, link);
  WriteFileReplacing(link, [](TTextWriter& w) { w.Add("via link"); });
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadFile(target), "via link");
}

TEST(WriteFileReplacing, ContentOfManyBuffersArrivesWhole) {
  TScratchFolder folder;
  const std::string target = folder.Path("big.json");
  std::string expected;
  WriteFileReplacing(target, [&expected](TTextWriter& w) {
    // The loop stops once the expected text reaches five buffers. Every ten-thousandth piece,
    // including the first, carries a run 17 bytes longer than a whole buffer, so pieces both cross
    // and exceed buffer boundaries.
    for (int i = 0; expected.size() < 5 * TTextWriter::StreamBufferSize; ++i) {
      std::string piece = std::to_string(i) + ",";
      if (i % 10000 == 0) piece += std::string(TTextWriter::StreamBufferSize + 17, 'x');
      w.Add(piece);
      expected += piece;
    }
  });
  EXPECT_EQ(ReadFile(target), expected);

  // A failure after several buffers leaves the old content.
  EXPECT_THROW(WriteFileReplacing(target, [](TTextWriter& w) {
                 // Three buffers at once, then 300000 eight-byte pieces (2.4 million bytes), so
                 // several buffers have been written out before the throw.
                 w.Add(std::string(3 * TTextWriter::StreamBufferSize, 'p'));
                 for (int i = 0; i < 300000; ++i) w.Add("partial,");
                 throw TKException("disk full");
               }),
               TKException);
  EXPECT_EQ(ReadFile(target), expected);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Folder()), {}), 1);
}

TEST(WriteFileReplacing, RefusesWhatItCannotWrite) {
  TScratchFolder folder;
  const std::string readOnly = folder.Write("ro.json", "keep");
  ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
  const auto write = [](TTextWriter& w) { w.Add("x"); };
  // A read-only file, a folder, a path under a missing folder and an empty path each throw. The
  // final count of one entry shows that none of them left a file.
  EXPECT_THROW(WriteFileReplacing(readOnly, write), TKException);
  EXPECT_EQ(ReadFile(readOnly), "keep");
  EXPECT_THROW(WriteFileReplacing(folder.Folder().string(), write), TKException);
  EXPECT_THROW(WriteFileReplacing(folder.Path("no/such/folder.json"), write), TKException);
  EXPECT_THROW(WriteFileReplacing("", write), TKException);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Folder()), {}), 1);
}

// The export's own files in folder while it writes: its open descriptors that lie there,
// named or not (an unnamed O_TMPFILE shows as "folder/#inode (deleted)").
std::vector<mode_t> ModesOfOpenFilesIn(const std::filesystem::path& folder, const std::string& except) {
  // Each entry of /proc/self/fd is a link to an open file. Only regular files whose link target
  // starts with the folder's canonical path are kept, and stat follows the descriptor even when
  // the file has no name.
  const std::string prefix = std::filesystem::canonical(folder).string() + "/";
  std::vector<mode_t> modes;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (error || target.rfind(prefix, 0) != 0 || target == except) continue;
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) modes.push_back(st.st_mode & 07777);
  }
  return modes;
}

TEST(WriteFileReplacing, TheNewContentIsPrivateUntilItIsComplete) {
  TScratchFolder folder;
  // With umask 027 a newly created file gets 0666 & ~027 = 0640, which the check below expects for
  // the new target.
  const mode_t savedMask = ::umask(027);
  const std::string existing = folder.Write("existing.json", "old");
  ASSERT_EQ(::chmod(existing.c_str(), 0644), 0);
  for (const std::string& target : {existing, folder.Path("new.json")}) {
    std::vector<mode_t> whileWriting;
    WriteFileReplacing(target, [&](TTextWriter& w) {
      w.Add("secret");
      // Flush puts the bytes in the file while the callback still holds it open. The writer's
      // target is then excluded by its canonical path, so the one open file left must be the
      // temporary file.
      w.Flush();
      whileWriting = ModesOfOpenFilesIn(folder.Folder(), std::filesystem::weakly_canonical(target).string());
    });
    ASSERT_EQ(whileWriting.size(), 1u) << target;
    // 0600 while writing: the new content is readable only by its owner until it is complete.
    EXPECT_EQ(whileWriting[0], 0600u) << target;
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, target == existing ? 0644u : 0640u) << target;  // its own, or 0666 less the umask
    EXPECT_EQ(ReadFile(target), "secret");
  }
  ::umask(savedMask);
  // Two entries, the existing file and the new one; neither write left a temporary file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Folder()), {}), 2);
}

TEST(WriteFileReplacing, AKilledExportLeavesNoTemporaryFile) {
  TScratchFolder folder;
  const std::string target = folder.Write("out.json", "old");
  // The child is killed by SIGKILL after 1 MiB has been flushed, so no unwinding or cleanup runs
  // in it. _exit then keeps the child from running gtest's exit code if the kill did not happen.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    try {
      WriteFileReplacing(target, [](TTextWriter& w) {
        w.Add(std::string(1 << 20, 'x'));
        w.Flush();
        ::raise(SIGKILL);
      });
    } catch (...) {
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The parent checks that the child really died of the signal, then that the target is unchanged
  // and that the folder holds only out.json.
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(ReadFile(target), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Folder()), {}), 1);
}

TEST(WriteFileReplacing, AnotherUsersLinkInAStickyFolderIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting another user's link takes root";
  constexpr uid_t Other = 65534;
  TScratchFolder folder;
  const std::string mine = folder.Write("mine.json", "private");
  const std::string shared = folder.Path("shared");
  ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
  // A folder that anyone can write to, with the sticky bit set.
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);  // as /tmp
  const std::string link = shared + "/export.json";
  ASSERT_EQ(::symlink(mine.c_str(), link.c_str()), 0);
  const auto write = [](TTextWriter& w) { w.Add("exported"); };
  const struct {
    const char* name;
    uid_t linkOwner;
    uid_t folderOwner;
    bool followed;
  } cases[] = {
      {"another user's link", Other, 0, false},
      {"my own link", 0, Other, true},
      {"the folder owner's link", Other, Other, true},
  };
  // The link is followed when root owns it, or when the link's owner also owns the folder. It is
  // refused when another user owns the link in a folder that person does not own.
  for (const auto& c : cases) {
    ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
    ASSERT_EQ(::chown(shared.c_str(), c.folderOwner, c.folderOwner), 0);
    // mine.json is rewritten before each case so that an earlier followed export cannot make a
    // later check pass.
    folder.Write("mine.json", "private");
    if (c.followed) {
      WriteFileReplacing(link, write);
      EXPECT_EQ(ReadFile(mine), "exported") << c.name;
    } else {
      EXPECT_THROW(WriteFileReplacing(link, write), TKException) << c.name;
      EXPECT_EQ(ReadFile(mine), "private") << c.name;
    }
    // In every case the link itself stays a link.
    EXPECT_TRUE(std::filesystem::is_symlink(link)) << c.name;
  }
  ASSERT_EQ(::chown(shared.c_str(), 0, 0), 0);
}

// A loaded document, a recording desktop, and the first member's node.
class ProviderOutput : public ::testing::Test {
 protected:
  // data.json is overwritten on each call, so a test may load several documents in turn. An ASSERT
  // failure here returns only from this helper.
  void Load(const std::string& text) {
    m_path = m_folder.Write("data.json", text);
    ASSERT_TRUE(m_doc.Json.LoadFromFile(m_path));
  }
  TVNode* Member(uint32_t i) { return m_doc.Root()->Child(i); }
  std::string Copy(const TVNode* node, TKFormat format, TKTextFormat textFormat) {
    // The marker tells a copy that failed to commit (marker kept) apart from one that committed
    // empty output (empty string).
    m_desktop.Clipboard = "untouched";
    m_doc.Json.CopyToClipboard(node, format, textFormat);
    return m_desktop.Clipboard;
  }

  TRecordingDesktop m_desktop;  // before the document: the provider makes its dialog through it
  TScratchFolder m_folder;
  TDocument<> m_doc;
  std::string m_path;
};

TEST_F(ProviderOutput, CopyWritesTheValueInEachForm) {
  Load("\xEF\xBB\xBF{\"a\":1,\"b\":[1,2],\"c\":true  \r\n,\"d\":\"x\"}\n");
  const std::string whole = ReadFile(m_path);
  // Simple output of the root writes the file's bytes unchanged.
  EXPECT_EQ(Copy(m_doc.Root(), kfJSON, ktfSimple), whole);  // BOM and trailing newline included
  EXPECT_EQ(Copy(m_doc.Root(), kfJSON, ktfMinified), "{\"a\":1,\"b\":[1,2],\"c\":true,\"d\":\"x\"}");
  // Formatted output uses CRLF and tabs, and a container value after a member name starts on its
  // own line.
  EXPECT_EQ(Copy(m_doc.Root(), kfJSON, ktfFormatted),
            "{\r\n\t\"a\": 1,\r\n\t\"b\": \r\n\t[\r\n\t\t1,\r\n\t\t2\r\n\t],\r\n\t\"c\": true,\r\n\t\"d\": \"x\"\r\n}");
  EXPECT_EQ(Copy(Member(1), kfJSON, ktfSimple), "[1,2]");
  EXPECT_EQ(Copy(Member(1), kfJSON, ktfMinified), "[1,2]");
  // The output of a node stops at its last non-blank byte.
  EXPECT_EQ(Copy(Member(2), kfJSON, ktfSimple), "true");
  EXPECT_EQ(Copy(Member(2), kfXML, ktfSimple), std::string(XMLProlog) + "true");
  EXPECT_EQ(Copy(Member(3), kfXML, ktfFormatted), std::string(XMLProlog) + "x");
  // XML writes each array item as an element under the member's name, so "b":[1,2] becomes two <b>
  // elements.
  EXPECT_EQ(Copy(m_doc.Root(), kfXML, ktfSimple),
            std::string(XMLProlog) + "<a>1</a>\r\n<b>1</b>\r\n<b>2</b>\r\n<c>true</c>\r\n<d>x</d>\r\n");
  // Forms and formats that write nothing.
  EXPECT_EQ(Copy(Member(0), kfNone, ktfSimple), "");
  EXPECT_EQ(Copy(Member(0), kfUnknown, ktfSimple), "");
  // A text form outside the enum, like a null node, commits empty output without an error.
  EXPECT_EQ(Copy(Member(0), kfJSON, TKTextFormat(7)), "");
  EXPECT_EQ(Copy(nullptr, kfJSON, ktfSimple), "");
  EXPECT_TRUE(m_doc.View.Errors.empty());
}

TEST_F(ProviderOutput, CopyFailureShowsItsMessage) {
  Load("{\"a\":1}");
  m_desktop.ClipboardFails = true;
  // The failed commit leaves the clipboard as it was and shows exactly one message.
  EXPECT_EQ(Copy(Member(0), kfJSON, ktfSimple), "untouched");
  EXPECT_EQ(m_doc.View.Errors, std::vector<std::string>{"Error in copy the result to Clipboard"});
}

TEST_F(ProviderOutput, ExportProposesANameAndWritesTheChosenFormat) {
  Load("{\"a\":{\"x\":[1]},\"b/c\":2}");
  // The provider has already created its save dialog by the time the load returns.
  ASSERT_NE(m_desktop.LastDialog, nullptr);
  auto& dialog = *m_desktop.LastDialog;
  EXPECT_EQ(dialog.Filter, "JSON|*.json|XML|*.xml");
  EXPECT_TRUE(dialog.AskOverwrite);

  // Cancelled: nothing is written.
  m_doc.Json.ExportToFile(Member(0), kfJSON, ktfFormatted);
  // With no answer set the dialog cancels, so only the proposal is recorded: JSON proposes filter
  // 1.
  EXPECT_EQ(m_desktop.Proposed.back(), "data - $.a - Formatted|1");

  dialog.Answer = m_folder.Path("a.out");
  m_doc.Json.ExportToFile(Member(0), kfJSON, ktfMinified);
  EXPECT_EQ(ReadFile(m_folder.Path("a.out")), "{\"x\":[1]}");

  // The XML filter writes the prolog first, whatever the text form.
  dialog.Answer = m_folder.Path("b.xml");
  dialog.AnswerFilter = 2;
  m_doc.Json.ExportToFile(Member(1), kfJSON, ktfFormatted);
  // The member name "b/c" is proposed as "b_c". The answer's filter 2 then selects XML, although
  // JSON was asked for.
  EXPECT_EQ(m_desktop.Proposed.back(), "data - $.b_c - Formatted|1");
  EXPECT_EQ(ReadFile(m_folder.Path("b.xml")), std::string(XMLProlog) + "2");

  m_doc.Json.ExportToFile(m_doc.Root(), kfXML, ktfSimple);
  EXPECT_EQ(m_desktop.Proposed.back(), "data|2");

  // Other formats, and filters beyond the two, end the export silently.
  const size_t shown = m_desktop.Proposed.size();
  // kfNone ends before the dialog is shown, so no proposal is recorded.
  m_doc.Json.ExportToFile(Member(0), kfNone, ktfSimple);
  EXPECT_EQ(m_desktop.Proposed.size(), shown);
  dialog.Answer = m_folder.Path("c.out");
  // A third filter writes no file and shows no error.
  dialog.AnswerFilter = 3;
  m_doc.Json.ExportToFile(Member(0), kfJSON, ktfSimple);
  EXPECT_FALSE(std::filesystem::exists(m_folder.Path("c.out")));
  EXPECT_TRUE(m_doc.View.Errors.empty());
}

TEST_F(ProviderOutput, ExportToAnUnwritableTargetKeepsIt) {
  Load("{\"a\":1}");
  const std::string target = m_folder.Write("locked.json", "precious");
  ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
  m_desktop.LastDialog->Answer = target;
  m_doc.Json.ExportToFile(m_doc.Root(), kfJSON, ktfSimple);
  // The read-only target keeps its content, and the failure is reported once.
  EXPECT_EQ(m_doc.View.Errors, std::vector<std::string>{"Error in export the result to file"});
  EXPECT_EQ(ReadFile(target), "precious");
}

// Text the scanner accepts but the reformatter or the XML writer cannot read to its end was
// exported cut short and reported as success; now the export fails and the copy is not made.
TEST_F(ProviderOutput, CutOutputIsAFailureNotASuccess) {
  struct TCase {
    const char* Text;
    TKFormat Format;
    TKTextFormat Form;
    bool Fails;
  } cases[] = {
      {R"({"a":truex,"b":1})", kfJSON, ktfMinified, true},
      {R"({"a":truex,"b":1})", kfJSON, ktfFormatted, true},
      {R"({"a":truex,"b":1})", kfXML, ktfSimple, true},
      {R"({"a":1 /* c */ ,"b":2})", kfJSON, ktfMinified, true},
      {R"({"a":1 /* c */ ,"b":2})", kfJSON, ktfFormatted, true},
      {R"({"a":1 2,"b":3})", kfJSON, ktfMinified, true},
      {R"({"a":1 2,"b":3})", kfJSON, ktfFormatted, true},
      {R"({"a":[1,2],"b":{"c":01}})", kfXML, ktfSimple, true},
      {R"({"a":1,"b":{'c':2,}})", kfXML, ktfSimple, true},
      // The XML writer passes over what stands between a value and its separator.
      {R"({"a":1 2,"b":3})", kfXML, ktfSimple, false},
      // Raw output writes whatever the value holds.
      {R"({"a":truex,"b":1})", kfJSON, ktfSimple, false},
      {R"({"a":{},"b":[ ],"c":null})", kfXML, ktfSimple, false},
      {R"({"a":{},"b":[ ],"c":null})", kfJSON, ktfFormatted, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Text) + " " + GetEnumText(c.Format) + " " + GetEnumText(c.Form));
    Load(c.Text);
    // Errors are cleared because the fixture's document and view are reused from case to case.
    m_doc.View.Errors.clear();
    const std::string target = m_folder.Write("out.json", "old");
    m_desktop.LastDialog->Answer = target;
    m_desktop.LastDialog->AnswerFilter = c.Format == kfXML ? 2 : 1;
    m_doc.Json.ExportToFile(m_doc.Root(), c.Format, c.Form);
    // data.json and the target: the temporary file is gone.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_folder.Folder()), {}), 2);
    const std::string copied = Copy(m_doc.Root(), c.Format, c.Form);
    if (c.Fails) {
      EXPECT_EQ(ReadFile(target), "old");
      EXPECT_EQ(copied, "untouched");
      EXPECT_EQ(m_doc.View.Errors, (std::vector<std::string>{"Error in export the result to file",
                                                             "Error in copy the result to Clipboard"}));
    } else {
      EXPECT_NE(ReadFile(target), "old");
      // Where output succeeds, the copy and the exported file hold the same bytes.
      EXPECT_EQ(copied, ReadFile(target));
      EXPECT_TRUE(m_doc.View.Errors.empty());
    }
  }
}

// Minified and formatted output decoded member names with the XML output's rule, which turns
// \u0000 and a lone surrogate into '?': the output named other members than the file. Every
// name is copied and exported in both forms, and Python's json reads each output back to the
// input's members and values.
TEST_F(ProviderOutput, ReformattedOutputKeepsEveryMemberName) {
  const char* const names[] = {
      R"(foo\u0000bar)", R"(\u0000)", R"(lone\ud800)", R"(\uDBFF)", R"(low\udc00)", R"(\uDE00\uD83D)",
      R"(\uD800\uD83D\uDE00)", R"(\uD83D\uDE00 pair)", R"(\udbff\udfff)", R"(a\/b)", R"(\b\f\n\r\t)",
      R"(quote\" backslash\\)", R"(\u0041\u00e9\u20ac\u001f)", "raw \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
      R"(all \u0000\ud800\/\b\"\\)" "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
  };
  const struct {
    const char* Name;
    TKTextFormat Form;
  } forms[] = {{"minified", ktfMinified}, {"formatted", ktfFormatted}};
  std::vector<std::string> described;  // "name form how" for each pair read back
  std::string arguments;
  // Each call adds one input/output pair of paths to the script's arguments and records which copy
  // or export produced it. The script is expected to print one line per pair, "same" when the two
  // read back equal.
  const auto readBack = [&](const std::string& input, const std::string& output, std::string what) {
    arguments += " '" + input + "' '" + output + "'";
    described.push_back(std::move(what));
  };
  for (size_t i = 0; i < std::size(names); ++i) {
    const std::string name = names[i];
    // The name at the top, inside an object and as a string value.
    const std::string value = "{\"" + name + "\": [\"" + name + "\", 1]}";
    const std::string input =
        m_folder.Write("in" + std::to_string(i) + ".json", "{\"" + name + "\": " + value + ", \"x\": 2}");
    // A member's copy is compared with a file that holds only that member's value.
    const std::string memberInput = m_folder.Write("member" + std::to_string(i) + ".json", value);
    ASSERT_TRUE(m_doc.Json.LoadFromFile(input)) << name;
    for (const auto& form : forms) {
      const std::string stem = std::to_string(i) + form.Name;
      readBack(input, m_folder.Write("copy" + stem + ".json", Copy(m_doc.Root(), kfJSON, form.Form)),
               name + " " + form.Name + " copy");
      const std::string exported = m_folder.Path("export" + stem + ".json");
      m_desktop.LastDialog->Answer = exported;
      m_doc.Json.ExportToFile(m_doc.Root(), kfJSON, form.Form);
      readBack(input, exported, name + " " + form.Name + " export");
      // A member's value alone.
      readBack(memberInput, m_folder.Write("memberout" + stem + ".json", Copy(Member(0), kfJSON, form.Form)),
               name + " " + form.Name + " member copy");
    }
  }
  EXPECT_TRUE(m_doc.View.Errors.empty());

  const std::string command =
      "python3 '" KV_SOURCE_DIR "/tests/viewer/json_read_back.py'" + arguments + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  while (const size_t count = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, count);
  const int status = ::pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  std::vector<std::string> lines;
  // Splitting on '\n' keeps a last line that has no newline. A trailing newline adds no empty
  // line, because start then reaches the end.
  for (size_t start = 0; start < out.size();) {
    const size_t end = out.find('\n', start);
    lines.push_back(out.substr(start, end - start));
    start = end == std::string::npos ? out.size() : end + 1;
  }
  // One line per recorded pair, so the description at the same index names which output differed.
  ASSERT_EQ(lines.size(), described.size()) << out;
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], "same") << described[i];

  // The two names of the report, byte for byte.
  Load(R"({"foo\u0000bar":1,"lone\ud800":2})");
  // Minified and formatted output keep the escapes exactly as written in the file.
  EXPECT_EQ(Copy(m_doc.Root(), kfJSON, ktfMinified), R"({"foo\u0000bar":1,"lone\ud800":2})");
  EXPECT_EQ(Copy(m_doc.Root(), kfJSON, ktfFormatted), "{\r\n\t\"foo\\u0000bar\": 1,\r\n\t\"lone\\ud800\": 2\r\n}");
  // XML keeps its own rule.
  EXPECT_EQ(Copy(m_doc.Root(), kfXML, ktfSimple),
            std::string(XMLProlog) + "<foo?bar>1</foo?bar>\r\n<lone?>2</lone?>\r\n");
}

TEST_F(ProviderOutput, ADocumentReloadedWhileTheDialogIsUpIsNotExportedFromFreedRows) {
  Load("{\"a\":{\"x\":[1]},\"b\":2}");
  const std::string other = m_folder.Write("other.json", "{\"z\":3}");
  const std::string target = m_folder.Write("out.json", "old");
  auto& dialog = *m_desktop.LastDialog;
  dialog.Answer = target;
  // An automatic reload of a changed file runs from the modal dialog's event loop.
  dialog.WhileShown = [&] { ASSERT_TRUE(m_doc.Json.LoadFromFile(other)); };
  m_doc.Json.ExportToFile(Member(0), kfJSON, ktfMinified);
  // The export of the freed row fails with the usual message and leaves the target as it was.
  EXPECT_EQ(m_doc.View.Errors, std::vector<std::string>{"Error in export the result to file"});
  EXPECT_EQ(ReadFile(target), "old");

  // The whole document is still there to export: the one now loaded.
  m_doc.View.Errors.clear();
  // The root node survives the reload and now stands for the newly loaded document.
  m_doc.Json.ExportToFile(m_doc.Root(), kfJSON, ktfSimple);
  EXPECT_TRUE(m_doc.View.Errors.empty());
  EXPECT_EQ(ReadFile(target), "{\"z\":3}");
}

}  // namespace
}  // namespace kv
