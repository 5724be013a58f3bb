/*
 * Tests of the JSON provider's loading, one-level expansion, whole-subtree scanning, value-size
 * check, progress reporting and busy guard, each run on a fresh test::TDocument that joins a node
 * tree, a recording view and the provider. Inputs are written into a scratch folder and loaded
 * with LoadFromFile; results are read back as row strings through Rows, or as tree descriptions.
 * Several tests check the node store's mapped and peak bytes, so that large containers are not
 * built twice. Reference rows read straight from a node's text with the scanner's readers are
 * compared against rows that ScanNode builds on top of remembered container ends.
 */
#include "viewer/json_provider.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>

#include "tests/viewer/open_every_level.h"
#include "tests/viewer/provider_fixture.h"
#include "viewer/json_skip.h"

namespace kv {
namespace {

using test::Rows;
using test::TDocument;
using test::TScratchFolder;

// One load case: the text to load, whether LoadFromFile must accept it, and the root rows it must
// give. A trailing "+" marks a row that can be expanded; "f=[ ]+" shows that this covers a blank
// array too.
struct TLoadCase {
  const char* Name;
  std::string Text;
  bool Loads;
  std::vector<std::string> Rows;  // root rows when it loads
};

// Each case loads into its own document. On success the rows match, no error or close request
// reached the view, and the text is kept. On failure the view gets exactly one invalid-JSON
// message and one close request, and both rows and text are gone. Either way the tree's update
// level is back at 0 and the provider is idle.
TEST(JSONProviderLoad, AcceptsAndRejectsAsTheScannerRules) {
  const TLoadCase cases[] = {
      {"quoted, single-quoted and bare names", "{\"a\":1,'b':\"x\",c:true,d=null}", true,
       {"a=1", "b=\"x\"", "c=true", "d=null"}},
      {"raw escapes in names", "{\"a\\\"b\":1, $x.y[0] : 2, 7:3}", true, {"a\\\"b=1", "$x.y[0]=2", "7=3"}},
      {"optional commas", "{,\"a\":1}", true, {"a=1"}},
      {"trailing comma in an object", "{\"a\":1,}", false, {}},
      {"missing comma after a container", "{\"a\":{\"x\":1} \"b\":[2]}", true, {"a={\"x\":1}+", "b=[2]+"}},
      {"missing comma after a scalar", "{\"a\":1 \"b\":2}", false, {}},
      {"missing comma after a string", "{\"a\":\"s\" \"b\":2}", false, {}},
      {"missing comma between array scalars", "[1 2]", true, {"1 2"}},
      {"ValueLen without trailing blanks", "{\"a\":12   ,\"b\":\"x\" \r\n\t}", true, {"a=12", "b=\"x\""}},
      {"comments and ident(x) inside values", "[[1,/*c*/2],{'k':ObjectId(\"x\")}]", true,
       {"[1,/*c*/2]+", "{'k':ObjectId(\"x\")}+"}},
      {"comment as a root member value", "{\"a\":/*c*/1}", true, {"a=/*c*/1"}},
      {"literals at the root and nested", "[true,false,null,[true,falsy]]", true,
       {"true", "false", "null", "[true,falsy]+"}},
      {"\"fals\" takes the byte after it", "[[fals]]", false, {}},
      {"bytes before the first bracket", "\xEF\xBB\xBF junk {\"a\":1}", true, {"a=1"}},
      {"a string bracket becomes the root", "\"s[1,2]\" {\"a\":1}", true, {"1", "2"}},
      {"nothing read after the root", "{\"a\":1} ]]]", true, {"a=1"}},
      {"empty and blank containers nested", "{\"e\":{},\"f\":[ ],\"g\":[1]}", true, {"e={}", "f=[ ]+", "g=[1]+"}},
      // Valid empty documents were refused as not valid: they load as an empty tree.
      {"empty object at the root", "{}", true, {}},
      {"empty array at the root", "[]", true, {}},
      {"blank array at the root", "[ ]", true, {}},
      {"blank object at the root after a prefix", "\xEF\xBB\xBF{ \r\n\t}\n", true, {}},
      {"something after the blanks of an empty root", "[ , ]", false, {}},
      {"empty root never closed", "[ ", false, {}},
      {"no bracket at all", "\"abc\"", false, {}},
      {"a lone number", "42", false, {}},
      {"unreadable nested container", "{\"a\":[#]}", false, {}},
      {"unclosed root", "{\"a\":1", false, {}},
      {"unclosed nested string", "{\"a\":[\"x]}", false, {}},
  };
  // One folder for all cases: each case overwrites doc.json before loading it.
  TScratchFolder folder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TDocument doc;
    const std::string path = folder.Write("doc.json", c.Text);
    EXPECT_EQ(doc.Json.LoadFromFile(path), c.Loads);
    if (c.Loads) {
      EXPECT_EQ(Rows(doc.Root()), c.Rows);
      EXPECT_TRUE(doc.View.Errors.empty());
      EXPECT_EQ(doc.View.CloseCount, 0);
      EXPECT_TRUE(doc.Json.Text());
    } else {
      EXPECT_EQ(doc.View.Errors, std::vector<std::string>{"File is not a valid JSON"});
      EXPECT_EQ(doc.View.CloseCount, 1);
      EXPECT_EQ(doc.Root()->ChildCount, 0u);
      EXPECT_FALSE(doc.Json.Text());
    }
    EXPECT_EQ(doc.Tree.UpdateLevel(), 0);
    EXPECT_FALSE(doc.Json.IsBusy());
  }
}

// An empty file and a missing file are both refused with no message and no close request, yet
// FileName still reports the path that was asked for.
TEST(JSONProviderLoad, EmptyAndMissingFilesFailSilently) {
  TScratchFolder folder;
  for (const std::string& path : {folder.Write("empty.json", ""), folder.Path("missing.json")}) {
    TDocument doc;
    EXPECT_FALSE(doc.Json.LoadFromFile(path));
    EXPECT_TRUE(doc.View.Errors.empty());
    EXPECT_EQ(doc.View.CloseCount, 0);
    EXPECT_EQ(doc.Json.FileName(), path);
  }
}

// The folder itself is passed as the path, so the loader's own refusal text must reach the view
// unchanged, with no text kept.
TEST(JSONProviderLoad, ARefusedFileShowsTheLoadersMessage) {
  TScratchFolder folder;
  TDocument doc;
  EXPECT_FALSE(doc.Json.LoadFromFile(folder.Folder().string()));
  EXPECT_EQ(doc.View.Errors, std::vector<std::string>{"The file is not a regular file"});
  EXPECT_FALSE(doc.Json.Text());
}

// The load must throw TKException and show no message of its own. A later small load must still
// succeed, so the provider cannot be left busy by the throw.
TEST(JSONProviderLoad, RunningOutOfMemoryReachesTheCaller) {
  TScratchFolder folder;
  const std::string path = folder.Path("huge.json");
  // MakeFileLargerThanMemory returns false where memory is overcommitted without limit, and the
  // test is skipped there.
  if (!test::MakeFileLargerThanMemory(path)) GTEST_SKIP() << "memory is overcommitted without limit";
  TDocument doc;
  EXPECT_THROW(doc.Json.LoadFromFile(path), TKException);
  EXPECT_TRUE(doc.View.Errors.empty());  // the caller tells the user, not "not a valid JSON"
  EXPECT_FALSE(doc.Json.IsBusy());
  EXPECT_TRUE(doc.Json.LoadFromFile(folder.Write("a.json", "[1]")));
}

TEST(JSONProviderScan, LargeContainersAreBuiltInAMappingWithoutASecondCopy) {
  // A root of a million items and a member of a million: both scans fill the final block, so
  // the peak of the store stays within one growth step (a huge page) of what it holds.
  const uint32_t count = 1000000;
  std::string items;
  // Builds "7,7,...,7" with count items and no trailing comma.
  for (uint32_t i = 0; i < count; ++i) items += i == 0 ? "7" : ",7";
  TScratchFolder folder;
  const std::string root = folder.Write("root.json", "[" + items + "]");
  const std::string member = folder.Write("member.json", "{\"a\":[" + items + "],\"b\":[1,2]}");
  for (const std::string& path : {root, member}) {
    SCOPED_TRACE(path);
    TDocument doc;
    TVNodeStore& store = doc.Tree.Store();
    // Clears the peak so that it measures only this load.
    store.ResetPeak();
    ASSERT_TRUE(doc.Json.LoadFromFile(path));
    TVNode* node = doc.Root();
    // In the member file the root holds only rows a and b; the million items appear when a is
    // scanned, so the peak is cleared again before that scan.
    if (path == member) {
      node = doc.Child(doc.Root(), 0);
      store.ResetPeak();
      ASSERT_TRUE(doc.Json.ScanNode(node));
      ASSERT_TRUE(doc.Json.ScanNode(doc.Child(doc.Root(), 1)));
      EXPECT_FALSE(TVNodeStore::IsMapped(doc.Child(doc.Root(), 1)));  // two rows stay on the heap
    }
    ASSERT_EQ(node->ChildCount, count);
    EXPECT_TRUE(TVNodeStore::IsMapped(node));
    // The mapping must hold at least count nodes and at most one huge page more. Together with the
    // peak bound, this shows the rows were written in place rather than copied from a growing heap
    // block.
    EXPECT_GE(store.MappedBytes(), uint64_t(count) * sizeof(TVNode));
    EXPECT_LE(store.MappedBytes(), uint64_t(count) * sizeof(TVNode) + HugePageSize);
    EXPECT_LE(store.PeakBlockBytes(), store.BlockBytes() + HugePageSize);
    // The last child's Index equals its position, so indices are assigned in order across the
    // whole mapping.
    EXPECT_EQ(node->Child(count - 1)->Index, count - 1);
    EXPECT_EQ(Rows(node)[count - 1], "7");
  }
}

TEST(JSONProviderLoad, RootScanOutOfMemoryReportsTheLackOfMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The address-space limit set below would count the sanitizers' own reservations.
  GTEST_SKIP() << "the sanitizers reserve address space of their own";
#else
  // The text fits under the limit, its four million rows (256 MB of nodes) do not.
  std::string items = "[0";
  // "[0" plus four million ",0" gives 4,000,001 items.
  for (int i = 0; i < 4000000; ++i) items += ",0";
  items += "]";
  TScratchFolder folder;
  const std::string path = folder.Write("rows.json", items);
  // Frees the text buffer before the address space in use is measured.
  items = std::string();
  std::ifstream status("/proc/self/status");
  std::string line;
  rlim_t used = 0;
  while (std::getline(status, line))
    if (line.rfind("VmSize:", 0) == 0) used = rlim_t(std::stoll(line.substr(7))) * 1024;
  ASSERT_GT(used, 0u);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_AS, &old), 0);
  rlimit limited = old;
  // Allows 96 MiB (96 << 20) above what is in use now: enough for the text, too little for the
  // nodes.
  limited.rlim_cur = used + (96u << 20);
  ASSERT_EQ(::setrlimit(RLIMIT_AS, &limited), 0);
  TDocument doc;
  const bool loaded = doc.Json.LoadFromFile(path);
  ::setrlimit(RLIMIT_AS, &old);
  EXPECT_FALSE(loaded);
  EXPECT_EQ(doc.View.Errors, std::vector<std::string>{std::string(OutOfMemoryMessage)});
  // The failed root scan leaves no nodes behind and shows the out-of-memory message rather than
  // the invalid-JSON one.
  EXPECT_EQ(doc.Tree.Store().NodeCount(), 0u);
#endif
}

TEST(JSONProviderLoad, ReloadReplacesTheRows) {
  TScratchFolder folder;
  TDocument doc;
  ASSERT_TRUE(doc.Json.LoadFromFile(folder.Write("a.json", "{\"a\":[1,2],\"b\":2}")));
  ASSERT_TRUE(doc.Json.ScanNode(doc.Child(doc.Root(), 0)));
  ASSERT_TRUE(doc.Json.LoadFromFile(folder.Write("b.json", "[3]")));
  EXPECT_EQ(Rows(doc.Root()), std::vector<std::string>{"3"});
  // NodeCount counts rows below the root: the single row "3". The rows of the earlier expansion of
  // a were released with the old text.
  EXPECT_EQ(doc.Tree.Store().NodeCount(), 1u);
}

TEST(JSONProviderLoad, NestingAMillionLevelsDeepLoadsOrFailsCleanly) {
  const size_t depth = 1000000;
  TScratchFolder folder;
  TDocument doc;
  std::string deep = "{\"a\":";
  deep.append(depth, '[').append(depth, ']').append("}");
  // Only the root's one member is read at load, so the million brackets become rows only as levels
  // are expanded.
  ASSERT_TRUE(doc.Json.LoadFromFile(folder.Write("deep.json", deep)));
  TVNode* node = doc.Child(doc.Root(), 0);
  for (int level = 0; level < 3; ++level) {
    ASSERT_TRUE(doc.Json.ScanNode(node));
    ASSERT_EQ(node->ChildCount, 1u);
    node = doc.Child(node, 0);
    EXPECT_TRUE(node->HasChildren());
  }
  std::string open = "{\"a\":";
  open.append(depth, '[');
  // The same nesting never closed must be refused, with exactly one message shown.
  EXPECT_FALSE(doc.Json.LoadFromFile(folder.Write("open.json", open)));
  EXPECT_EQ(doc.View.Errors.size(), 1u);
}

TEST(JSONProviderScan, ExpansionReadsOneLevel) {
  TScratchFolder folder;
  TDocument doc;
  ASSERT_TRUE(doc.Json.LoadFromFile(folder.Write("d.json", "{\"a\":{\"x\":[1, 2 ],\"y\":{}},\"b\":[ ]}")));
  TVNode* a = doc.Child(doc.Root(), 0);
  EXPECT_EQ(a->ChildCount, 0u);  // nothing below the root until expanded
  ASSERT_TRUE(doc.Json.ScanNode(a));
  EXPECT_EQ(Rows(a), (std::vector<std::string>{"x=[1, 2 ]+", "y={}"}));
  TVNode* x = doc.Child(a, 0);
  ASSERT_TRUE(doc.Json.ScanNode(x));
  EXPECT_EQ(Rows(x), (std::vector<std::string>{"1", "2"}));
  // Array items carry no name, so Name stays null.
  EXPECT_EQ(x->Child(1)->GetData<TKJSONNodeData>().Name, nullptr);

  // A blank array has the flag, but its expansion finds nothing and is refused.
  TVNode* b = doc.Child(doc.Root(), 1);
  EXPECT_TRUE(b->HasChildren());
  // ScanNode returns false when it finds no items. The HasChildren flag is left as it was, and no
  // update is left open.
  EXPECT_FALSE(doc.Json.ScanNode(b));
  EXPECT_EQ(b->ChildCount, 0u);
  EXPECT_TRUE(b->HasChildren());
  EXPECT_EQ(doc.Tree.UpdateLevel(), 0);
}

TEST(JSONProviderScan, FailingScanKeepsTheChildrenReadBefore) {
  std::string manyItems = "[0";
  for (int i = 0; i < 3000; ++i) manyItems += ",0";
  manyItems += "]";
  struct {
    std::string Text;
    std::vector<std::string> Children;
    bool Complete;
  } cases[] = {
      {"{\"a\":{\"x\":[1],'y':2}}", {"x=[1]+", "y=2"}, true},
      {"{\"a\":{\"x\":1,}}", {"x=1"}, false},
      {"{\"a\":{\"x\":1 \"y\":2}}", {"x=1 \"y\""}, false},
      {"{\"a\":[1,2,]}", {"1", "2"}, false},  // the scan never reads past the node's own value
      {"{\"o\": {\"a\": 1, /* c */ \"b\": 2}}", {"a=1"}, false},
      // A long container before the failure: its end is remembered by the first scan.
      {"{\"a\":{\"x\":" + manyItems + " /* c */ \"y\":1}}", {"x=" + manyItems + "+"}, false},
  };
  TScratchFolder folder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text.substr(0, 40));
    TDocument doc;
    ASSERT_TRUE(doc.Json.LoadFromFile(folder.Write("p.json", c.Text)));
    TVNode* a = doc.Child(doc.Root(), 0);
    const bool complete = doc.Json.ScanNode(a);
    EXPECT_EQ(Rows(a), c.Children);
    EXPECT_EQ(complete, c.Complete);
    // Scanning again finds the same children, also after they were released.
    EXPECT_EQ(doc.Json.ScanNode(a), complete);
    EXPECT_EQ(Rows(a), c.Children);
    // Dropping a's children forces a fresh scan, which must again give the same rows and result,
    // whatever container ends were remembered before.
    doc.Tree.Store().SetChildCount(a, 0);
    EXPECT_EQ(doc.Json.ScanNode(a), complete);
    EXPECT_EQ(Rows(a), c.Children);
  }
}

// The rows of a container read afresh, with no remembered container ends: the reference.
std::vector<std::string> ReadRowsAfresh(const TVNode* node) {
  // Reads only the node's own value text, from Value up to Value + ValueLen.
  const auto& data = node->GetData<TKJSONNodeData>();
  const char* end = data.Value + data.ValueLen;
  // Skips to the value's first bracket; a value with none gives no rows.
  const char* p = FindFirstBracket(data.Value, end);
  std::vector<std::string> rows;
  if (p == nullptr) return rows;
  // The bracket byte decides between the array and member readers, and p moves past it.
  const bool isArray = *p++ == '[';
  // Carried across calls so that each reader call sees the state the previous one left.
  bool pending = true;
  for (;;) {
    TKJSONNodeData row;
    // Stops at the first item the reader cannot read or at the container's end, so a broken level
    // gives the rows read before the break.
    if (isArray ? !NextArrayItem(p, end, row.Value, row.ValueLen, pending) : !ReadJSONMember(p, end, row, pending))
      break;
    // Only object members set a name; array items give the bare value.
    std::string text = row.Name != nullptr ? std::string(row.Name, size_t(row.NameLen)) + "=" : "";
    text += std::string(row.Value, size_t(row.ValueLen));
    // Marks values that are non-empty containers, matching the "+" in the rows compared against
    // these.
    if (IsNonEmptyContainer(row.Value, row.Value + row.ValueLen)) text += "+";
    rows.push_back(text);
  }
  return rows;
}

TEST(JSONProviderScan, DeepExpansionGivesTheRowsOfFreshScans) {
  // Every level holds lenient forms around the next one (some end its scan after the next
  // level's row, some give odd rows), and each level is large enough
  // for its end to be remembered by the scans above it. Expanding level by level must give,
  // at every level, exactly the rows a scan that remembers nothing gives.
  const int depth = 600;
  std::string open, close;
  // Cycles through four lenient patterns. Each close part is put in front of the ones before it,
  // so the closing text mirrors the opening text level for level.
  for (int i = 0; i < depth; ++i) {
    switch (i % 4) {
      case 0: open += "{'q':1,b:\"x]\",n:"; close = ",id(\"}\"),z:[true]}" + close; break;
      case 1: open += "[fals ,\"a\\\"]\","; close = ",/*]*/ObjectId(7) ]" + close; break;
      case 2: open += "{\"k\" : "; close = " \"after\":2}" + close; break;  // no comma: the value is a container
      default: open += "[ -1.5e3 , "; close = ", null]" + close; break;
    }
  }
  const std::string text = "{\"root\":" + open + "\"bottom\"" + close + "}";
  TScratchFolder folder;
  TDocument doc;
  ASSERT_TRUE(doc.Json.LoadFromFile(folder.Write("deep.json", text)));
  // A stack of rows still to expand, taken depth first.
  std::vector<TVNode*> pending{doc.Child(doc.Root(), 0)};
  int levels = 0;
  while (!pending.empty()) {
    TVNode* node = pending.back();
    pending.pop_back();
    // Reads the reference before ScanNode builds the children on remembered container ends.
    const std::vector<std::string> fresh = ReadRowsAfresh(node);
    // The result is not checked: some levels end their scan early by design.
    doc.Json.ScanNode(node);
    ASSERT_EQ(Rows(node), fresh) << "level " << levels;
    ++levels;
    for (uint32_t i = 0; i < node->ChildCount; ++i)
      if (node->Child(i)->HasChildren()) pending.push_back(node->Child(i));
  }
  // At least depth levels, since some lenient forms add expandable rows of their own.
  EXPECT_GE(levels, depth);
}

// Nests inner in times copies of open and close; for example, Repeat(2, "[", "1", "]") gives
// "[[1]]".
std::string Repeat(int times, const std::string& open, const std::string& inner, const std::string& close) {
  std::string text;
  for (int i = 0; i < times; ++i) text += open;
  text += inner;
  for (int i = 0; i < times; ++i) text += close;
  return text;
}

// Joins items copies of item with commas inside brackets; for example, WideArray(3, "x") gives
// "[x,x,x]".
std::string WideArray(int items, const std::string& item) {
  std::string text = "[";
  for (int i = 0; i < items; ++i) text += (i > 0 ? "," : "") + item;
  return text + "]";
}

TEST(JSONProviderScan, OnePassOverEveryLevelGivesTheRowsOfLevelByLevelScans) {
  struct TCase {
    const char* Name;
    std::string Text;
    bool AllInOnePass;  // plain JSON: the pass itself leaves nothing for the scans to add
  };
  const TCase cases[] = {
      {"plain nesting, empty and blank containers",
       "{\"a\":[1,-2.5e3,{\"b\":[true,false,null]}],\"c\":{\"d\":\"x]\\\"}\",\"e\":[]},\"f\":[ ],\"g\":{ }}", true},
      {"escaped names, bare names, blanks everywhere",
       "[ {\"a\\\"b\" : { $x_1 : [ 1 , \"\\\\\" ] } } , [ [ ] ] ]", true},
      {"containers without commas between them", "[[1][2]{\"a\":{\"b\":1}\"c\":[3]}]", true},
      {"wide arrays across blocks and mappings", WideArray(3000, "{\"i\":[1,{\"j\":2}]}"), true},
      {"deep plain nesting", Repeat(5000, "{\"n\":[", "\"bottom\"", "],\"s\":\"t\"}"), true},
      {"lenient forms deep inside plain levels",
       "{\"a\":[{\"b\":1},{'c':2},{\"d\":[3,/*x*/4]},{7:8},[ObjectId(\"x\")],{\"z\":[1]}]}", false},
      {"rows the lenient readers read differently from the skip", "[[[ObjectId(\"]\"),1]],[[1 2]],[{\"k\":\"v\" \"l\":1}],[[fals ]]]",
       false},
      {"trailing commas and stray separators", "[[1,2,],{\"a\":1,},[1,,2],{\"a\":[1]:2}]", false},
      {"a member the readers cannot read", "{\"a\":[[1,2],[3,{\"x\":}]],\"b\":1}", false},
      {"a break deep below a long plain level", "[" + WideArray(40, "[1]").substr(1, 160) + ",[[{\"q\":[1,]}]]]", false},
      {"deep lenient nesting", Repeat(300, "{'n':[", "ObjectId(1)", "], s:1}"), false},
  };
  TScratchFolder folder;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = folder.Write("every.json", c.Text);
    // Two documents load the same file: one is opened level by level, the other gets one
    // ScanSubtree pass.
    TDocument byLevel;
    TDocument onePass;
    ASSERT_TRUE(byLevel.Json.LoadFromFile(path));
    ASSERT_TRUE(onePass.Json.LoadFromFile(path));
    test::OpenEveryLevel(byLevel.Json, byLevel.Tree.Store(), false);
    onePass.Json.ScanSubtree(onePass.Root());
    // Snapshot of what the single pass built, taken before any further level is opened.
    const auto afterPass = test::DescribeTree(onePass.Tree.Store(), onePass.Json.Text()->Data());
    // Opening every level afterwards fills whatever the pass left unread; the final trees must
    // then match.
    test::OpenEveryLevel(onePass.Json, onePass.Tree.Store(), false);
    const auto expected = test::DescribeTree(byLevel.Tree.Store(), byLevel.Json.Text()->Data());
    EXPECT_EQ(test::DescribeTree(onePass.Tree.Store(), onePass.Json.Text()->Data()), expected);
    // Equal node counts show that the pass added no duplicate rows for the levels opened later.
    EXPECT_EQ(onePass.Tree.Store().NodeCount(), byLevel.Tree.Store().NodeCount());
    // For plain JSON the pass alone must already equal the level-by-level tree.
    if (c.AllInOnePass) {
      EXPECT_EQ(afterPass, expected);
    }
    EXPECT_EQ(onePass.Tree.UpdateLevel(), 0);
  }
}

TEST(JSONProviderScan, OnePassHoldsLittleMoreThanTheRowsItMakes) {
  // A million levels are open at once at the bottom: each must hold a block of about its own
  // rows, not a scan step's worth.
  const std::string text = "[" + Repeat(1000000, "{\"n\":[", "0", "],\"s\":1}") + "]";
  TScratchFolder folder;
  TDocument doc;
  ASSERT_TRUE(doc.Json.LoadFromFile(folder.Write("deep.json", text)));
  TVNodeStore& store = doc.Tree.Store();
  store.ResetPeak();
  doc.Json.ScanSubtree(doc.Root());
  // Each repeat gives three rows (the object, its n and its s) and the innermost array adds "0",
  // so 3 × 1,000,000 + 1.
  EXPECT_EQ(store.NodeCount(), 1u + 3 * 1000000);
  // The peak stays within twice what the blocks hold at the end.
  EXPECT_LE(store.PeakBlockBytes(), 2 * store.BlockBytes());
  TVNode* node = doc.Root();
  while (node->ChildCount > 0) node = node->Child(0);
  EXPECT_EQ(std::string(node->GetData<TKJSONNodeData>().Value, 1), "0");
}

TEST(JSONProviderScan, IsValueTooLargeAtTenMebibytes) {
  const int64_t limit = 10 * 1024 * 1024;
  TScratchFolder folder;
  for (const int64_t extra : {int64_t(0), int64_t(1)}) {
    TDocument doc;
    std::string text = "{\"a\":\"";
    // limit - 2 bytes of x plus the two quotes make a value of exactly limit bytes; extra adds one
    // more.
    text.append(size_t(limit - 2 + extra), 'x').append("\"}");
    ASSERT_TRUE(doc.Json.LoadFromFile(folder.Write("big.json", text)));
    TVNode* a = doc.Child(doc.Root(), 0);
    EXPECT_EQ(a->GetData<TKJSONNodeData>().ValueLen, limit + extra);
    // Only limit + 1 is too large, so a value of exactly 10 MiB is still allowed.
    EXPECT_EQ(doc.Json.IsValueTooLarge(a), extra == 1);
    EXPECT_TRUE(doc.Json.IsValueTooLarge(doc.Root()));  // the whole text is longer still
  }
  TDocument doc;
  std::string root = "[";
  // limit - 2 digits inside the brackets give a root of exactly limit bytes, which is not too
  // large.
  root.append(size_t(limit - 2), '1').append("]");
  ASSERT_TRUE(doc.Json.LoadFromFile(folder.Write("root.json", root)));
  EXPECT_FALSE(doc.Json.IsValueTooLarge(doc.Root()));
}

// Records every scan-progress fraction instead of passing it on.
class TProgressProvider : public TKJSONProvider {
 public:
  std::vector<double> Fractions;

 protected:
  void DoScanProgress(double fraction) override { Fractions.push_back(fraction); }
};

TEST(JSONProviderLoad, ReportsLoadAndScanProgress) {
  TScratchFolder folder;
  TDocument<TProgressProvider> doc;
  // In "[1,2,3]" the bytes after the three items are at positions 2, 4 and 6, which gives 3/7, 5/7
  // and 7/7.
  const std::string text = "[1,2,3]";
  ASSERT_TRUE(doc.Json.LoadFromFile(folder.Write("p.json", text)));
  // The view gets two load reports for the 7-byte text: one at the start and one at the end.
  EXPECT_EQ(doc.View.Progress, (std::vector<std::pair<int64_t, int64_t>>{{7, 0}, {7, 7}}));
  // 0, then after each item (scan position + 1) / length, then 1.
  EXPECT_EQ(doc.Json.Fractions, (std::vector<double>{0, 3.0 / 7, 5.0 / 7, 7.0 / 7, 1}));

  TDocument<TProgressProvider> none;
  // "abc" has no bracket, so the scan reports only its final 1 and the load fails.
  EXPECT_FALSE(none.Json.LoadFromFile(folder.Write("n.json", "abc")));
  EXPECT_EQ(none.Json.Fractions, std::vector<double>{1});
}

TEST(JSONProviderLoad, RefusesReentryWhileLoading) {
  TScratchFolder folder;
  const std::string other = folder.Write("other.json", "[9]");
  TDocument doc;
  // A second provider, owned through the base class, for the freeing check below.
  std::unique_ptr<TKProvider> owned = std::make_unique<TKJSONProvider>();
  int checks = 0;
  // Runs inside each load progress report, while the provider is busy.
  doc.View.OnLoadProgress = [&] {
    // What an event loop run from the progress event might ask for.
    EXPECT_TRUE(doc.Json.IsBusy());
    EXPECT_FALSE(doc.Json.LoadFromFile(other));
    EXPECT_FALSE(doc.Json.Close());
    EXPECT_FALSE(doc.Json.ScanNode(doc.Root()));
    ++checks;
  };
  ASSERT_TRUE(doc.Json.LoadFromFile(folder.Write("d.json", "{\"a\":[1]}")));
  // One run per load progress report, matching the two reports the view receives for a load.
  EXPECT_EQ(checks, 2);
  EXPECT_EQ(Rows(doc.Root()), std::vector<std::string>{"a=[1]+"});
  EXPECT_EQ(doc.Json.FileName(), folder.Path("d.json"));
  EXPECT_FALSE(doc.Json.IsBusy());
  // Close is accepted once the load is over and releases both the text and the rows.
  EXPECT_TRUE(doc.Json.Close());
  EXPECT_FALSE(doc.Json.Text());
  EXPECT_EQ(doc.Root()->ChildCount, 0u);  // rows never outlive the text they point into

  // Freeing is refused the same way.
  auto* json = static_cast<TKJSONProvider*>(owned.get());
  TDocument<> host;
  json->SetViewer(&host.Tree);
  json->SetView(&host.View);
  bool freed = true;
  // TryFree is attempted while the load is still reporting progress.
  host.View.OnLoadProgress = [&] { freed = TKProvider::TryFree(owned); };
  ASSERT_TRUE(json->LoadFromFile(other));
  // Freeing was refused during the load, and owned was left holding the provider.
  EXPECT_FALSE(freed);
  ASSERT_TRUE(owned);
  // Once idle, TryFree succeeds and empties owned.
  EXPECT_TRUE(TKProvider::TryFree(owned));
  EXPECT_FALSE(owned);
}

TEST(JSONProvider, RegistersItsFactory) {
  // Registration fills only the kfJSON slot, with a factory whose provider reports kfJSON;
  // unregistering clears the slot again.
  RegisterJSONProvider();
  ASSERT_NE(ProviderClasses[kfJSON], nullptr);
  EXPECT_EQ(ProviderClasses[kfJSON]()->Format(), kfJSON);
  EXPECT_EQ(ProviderClasses[kfXML], nullptr);
  EXPECT_EQ(ProviderClasses[kfUnknown], nullptr);
  UnregisterJSONProvider();
  EXPECT_EQ(ProviderClasses[kfJSON], nullptr);
}

}  // namespace
}  // namespace kv
