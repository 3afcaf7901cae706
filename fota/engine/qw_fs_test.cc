// File-system update on the test agent's tree: deltas written here to the format's layout
// (metadata and new files as LZMA-alone by Python's lzma module) move, copy, create, link
// and delete; hostile names and links are refused before the tree changes; a cut after
// every change of the tree, run again, ends with the target.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "qw_fs.h"
#include "test_fs_delta.h"
#include "test_agent.h"
#include "test_fixtures.h"

using Bytes = std::vector<uint8_t>;
using fsdelta::FsDelta;
using fsdelta::Item;
using fsdelta::lzma_alone;
using fsdelta::Moved;
using fsdelta::text;
using fsdelta::u32le;
namespace fs = std::filesystem;

namespace {

// Passed to fs_update by run() as its working memory, 2 MiB. run() does not wipe it, so a run
// meets whatever bytes the one before it left there.
alignas(16) uint8_t g_ram[2u << 20];

// The agent's maps are keyed by UTF-16 strings, so a path has to pass through here before it is
// looked up or stored.
std::u16string W(const std::string& s) {
    return u16(s);
}
// Lends the string's own buffer, so the string must outlive the call it is used in. run() keeps to
// this by passing members of the fixture.
const qw_wchar* P(const std::u16string& s) {
    return (const qw_wchar*)s.c_str();
}

// GoogleTest builds a new fixture for each test, so a test may change src and dst freely. The
// agent from test_agent() and g_ram are global and outlive it, which is why SetUp clears the
// engine.
struct FsUpdate : ::testing::Test {
    // Equal src and dst ask for an update in place, and a test that wants it out of place changes
    // dst before run(). The journal appears below tmp as "backup", and part is the name that shows
    // up in traces.
    std::u16string src = W("/sys"), dst = W("/sys"), tmp = W("/cache/fota"), part = W("system");
    void SetUp() override { fx::clear_engine(); }
    // Only the engine's state is cleared here. The agent's files, links and folders stay, the
    // journal included, so calling run() again behaves like a restart of the device after a power
    // cut.
    uint32_t run(const Bytes& delta, uint32_t op = QW_OP_UPDATE) {
        test_agent().delta = delta;
        engine_state_clear();
        tqsG.userCtx = &test_agent();
        return fs_update(&test_agent(), P(src), P(dst), P(tmp), P(part), g_ram, sizeof g_ram, op);
    }
    // Writes the agent's map directly and replaces any content already there. It serves to set up
    // a tree, not to act as the engine would.
    void file(const std::string& path, const Bytes& b) { test_agent().files[W(path)] = b; }
    // Looks the path up with find, because operator[] would add an empty file for a missing path
    // and so change the tree being tested. With empty bytes it demands a file that exists and has
    // no content.
    bool has(const std::string& path, const Bytes& b) {
        auto& f = test_agent().files;
        auto it = f.find(W(path));
        return it != f.end() && it->second == b;
    }
    // Looks at files only: a link or folder of that name does not count as present.
    bool present(const std::string& path) { return test_agent().files.count(W(path)) != 0; }
    // Everything the tree holds, as one comparable text.
    std::string tree() {
        // The containers are ordered, so two trees with the same content give the same text
        // whatever order they were filled in. Attributes are part of it, so a run that only
        // changes permissions is noticed too.
        std::string s;
        auto& a = test_agent();
        for (auto& [k, v] : a.files) {
            if (k.rfind(u"/cache/", 0) == 0) continue;  // the engine's own work files
            s += "f ";
            // Keeps the low byte of each UTF-16 unit, which is enough for the ASCII names used in
            // these tests.
            for (char16_t c : k) s.push_back((char)c);
            // File content enters the text as its CRC-32, which keeps a failure message readable.
            s += " " + std::to_string(crc32(v.data(), (uint32_t)v.size())) + "\n";
        }
        for (auto& k : a.folders) {
            // There is no slash after "/cache" here, unlike for files, so that the folder itself
            // is skipped along with those below it.
            if (k.rfind(u"/cache", 0) == 0) continue;
            s += "d ";
            for (char16_t c : k) s.push_back((char)c);
            s += "\n";
        }
        // Links and attributes are not filtered by path, so one that appeared below /cache would
        // count as a change.
        for (auto& [k, v] : a.links) {
            s += "l ";
            for (char16_t c : k) s.push_back((char)c);
            s += " -> ";
            for (char16_t c : v) s.push_back((char)c);
            s += "\n";
        }
        for (auto& [k, v] : a.attributes) {
            s += "a ";
            for (char16_t c : k) s.push_back((char)c);
            for (uint8_t c : v) s += " " + std::to_string(c);
            s += "\n";
        }
        return s;
    }
};

// The delta that most tests start from; it fits the tree made by seed(). Tests edit its entries by
// index (moved[0] is the renamed file, news[1] the empty one), so new entries belong at the end of
// each list.
FsDelta sample() {
    FsDelta d;
    d.moved.push_back({"bin/new_name", "bin/old_name", text("moved file body"), 0, {0xED, 0x41}});
    // An empty source name means the file keeps its name: the expected source is /sys/lib/same
    // itself.
    d.moved.push_back({"lib/same", "", text("kept in place"), 0, {}});
    Item n1;
    n1.name = "etc/fresh.conf";
    n1.content = Bytes(20000, 'x');
    // Breaks up the run of equal bytes: every seventh byte becomes the low byte of its own index,
    // so index 7 holds 7 and index 259 holds 3.
    for (size_t i = 0; i < n1.content.size(); i += 7) n1.content[i] = (uint8_t)i;
    n1.attr = {0xA4, 0x81};
    d.news.push_back(n1);
    Item n2;
    n2.name = "etc/empty";
    // No content is set, so this one covers a file of length zero.
    d.news.push_back(n2);
    Item n3;
    n3.name = "etc/wide";
    // A wide name is stored as a zero byte, a count of units and then the units, the form depth_of
    // in the fuzzer reads. These eight characters take 2 + 16 = 18 bytes.
    n3.wideName = true;
    n3.content = text("named in UTF-16");
    d.news.push_back(n3);
    Item f1;
    f1.name = "etc";
    f1.attr = {0xED, 0x41};
    d.folders.push_back(f1);
    Item l1;
    l1.name = "bin/sh";
    l1.reference = "toolbox";
    d.links.push_back(l1);
    Item l2;
    l2.name = "etc/up";
    // Relative to the link's own folder: from etc one step up is the top of the tree, so this ends
    // at lib/same inside it.
    l2.reference = "../lib/same";
    d.links.push_back(l2);
    d.removeLinks = {"bin/oldlink"};
    // seed() does not create bin/never_there, so an in-place update also has to accept that a file
    // to delete is already missing.
    d.deleteFiles = {"bin/gone", "bin/never_there"};
    d.deleteFolders = {"old"};
    return d;
}

// Adds the source state for sample() to the agent without clearing anything. A test that starts
// over must call fx::clear_engine() first, or remains of the earlier run stay in the tree.
void seed(FsUpdate& t) {
    t.file("/sys/bin/old_name", text("moved file body"));
    t.file("/sys/lib/same", text("kept in place"));
    t.file("/sys/bin/gone", text("to delete"));
    test_agent().links[W("/sys/bin/oldlink")] = W("x");
    test_agent().folders.insert(W("/sys/old"));
}

TEST_F(FsUpdate, InPlaceUpdateGivesTheTarget) {
    seed(*this);
    // sample() builds the same delta on each call, so the content expected below can be taken from
    // a fresh copy of it.
    Bytes delta = sample().build();
    ASSERT_EQ(run(delta), 0u) << test_agent().trace_text();
    EXPECT_TRUE(has("/sys/bin/new_name", text("moved file body")));
    EXPECT_FALSE(present("/sys/bin/old_name"));
    EXPECT_TRUE(has("/sys/lib/same", text("kept in place")));
    EXPECT_TRUE(has("/sys/etc/fresh.conf", sample().news[0].content));
    EXPECT_TRUE(has("/sys/etc/empty", {}));
    EXPECT_TRUE(has("/sys/etc/wide", text("named in UTF-16")));
    EXPECT_FALSE(present("/sys/bin/gone"));
    EXPECT_EQ(test_agent().links.count(W("/sys/bin/oldlink")), 0u);
    // Ties the counter to the recorded calls. The power-cut tests use that counter as the number
    // of places where a run can be interrupted.
    EXPECT_EQ(test_agent().fileCalls.size(), test_agent().fileChanges);
    // If the link were missing, operator[] would yield an empty target and the comparison would
    // fail.
    EXPECT_EQ(test_agent().links[W("/sys/bin/sh")], W("toolbox"));
    EXPECT_EQ(test_agent().links[W("/sys/etc/up")], W("../lib/same"));
    EXPECT_EQ(test_agent().folders.count(W("/sys/old")), 0u);
    EXPECT_EQ(test_agent().attributes[W("/sys/bin/new_name")], (Bytes{0xED, 0x41}));
    EXPECT_EQ(test_agent().attributes[W("/sys/etc/fresh.conf")], (Bytes{0xA4, 0x81}));
    EXPECT_EQ(test_agent().attributes[W("/sys/etc")], (Bytes{0xED, 0x41}));
    // The journal is gone at the end, and no results file in place.
    EXPECT_FALSE(present("/cache/fota/backup"));
    EXPECT_FALSE(present("/sys/toll_way_update_result_files_to_delete.txt"));
    // The same delta again: the tree already holds the target.
    std::string before = tree();
    // bin/old_name no longer exists at this point, so the run can succeed only by recognising the
    // moved file under its new name.
    EXPECT_EQ(run(delta), 0u) << test_agent().trace_text();
    EXPECT_EQ(tree(), before);
}

// With a different dst the source tree is only read. What would have been removed in place is
// written to a results file in the new tree instead.
TEST_F(FsUpdate, OutOfPlaceListsWhatToDelete) {
    dst = W("/new");
    seed(*this);
    ASSERT_EQ(run(sample().build()), 0u) << test_agent().trace_text();
    EXPECT_TRUE(has("/new/bin/new_name", text("moved file body")));
    EXPECT_TRUE(has("/sys/bin/old_name", text("moved file body")));  // untouched
    EXPECT_TRUE(has("/sys/bin/gone", text("to delete")));
    EXPECT_TRUE(has("/new/etc/fresh.conf", sample().news[0].content));
    auto& res = test_agent().files[W("/new/toll_way_update_result_files_to_delete.txt")];
    // The results file holds UTF-16 units in the host's byte order without a terminator, so its
    // length in units is half its length in bytes.
    std::u16string listed((const char16_t*)res.data(), res.size() / 2);
    // The order is fixed: removed links, deleted files, sources of the moved files, then folders,
    // so that a folder comes after the files it may hold. bin/never_there is listed although the
    // source lacks it, and lib/same although its name did not change, because the new tree has its
    // own copy.
    EXPECT_EQ(listed,
              W("/sys/bin/oldlink\n/sys/bin/gone\n/sys/bin/never_there\n/sys/bin/old_name\n/sys/lib/same\n"
                "/sys/old\n"));
}

TEST_F(FsUpdate, VerifyOperations) {
    Bytes delta = sample().build();
    // Source tree: verify source passes and leaves a journal behind.
    seed(*this);
    EXPECT_EQ(run(delta, QW_OP_VERIFY_SOURCE), 0u) << test_agent().trace_text();
    EXPECT_TRUE(present("/cache/fota/backup"));
    // Runs with the journal of the previous check still in place and has to accept the tree all
    // the same.
    EXPECT_EQ(run(delta, QW_OP_VERIFY), 0u);
    // A changed source fails it, changing nothing.
    fx::clear_engine();
    seed(*this);
    // Must follow seed(), which would otherwise put the expected content back.
    file("/sys/lib/same", text("changed"));
    std::string before = tree();
    // The file now matches neither the source nor the target, so the source check fails here and
    // the target checks fail further down.
    EXPECT_EQ(run(delta, QW_OP_VERIFY_SOURCE), QW_ERR_NOT_SOURCE);
    EXPECT_TRUE(test_agent().traced("Tollway: Error in verify source of partition system"));
    // It leaves its journal behind even so; without it the other checks scan again.
    EXPECT_TRUE(present("/cache/fota/backup"));
    test_agent().files.erase(W("/cache/fota/backup"));
    EXPECT_EQ(run(delta, QW_OP_VERIFY_TARGET), QW_ERR_NOT_TARGET);
    test_agent().files.erase(W("/cache/fota/backup"));
    EXPECT_EQ(run(delta, QW_OP_DRY_RUN), QW_ERR_NOT_TARGET);
    // Unlike the source check, a dry run that fails leaves no journal.
    EXPECT_FALSE(present("/cache/fota/backup"));
    // The text was taken before the first of the three failing checks, so this one comparison
    // covers them all.
    EXPECT_EQ(tree(), before);
    // Operation 6 on the target: 0 without writing.
    fx::clear_engine();
    seed(*this);
    ASSERT_EQ(run(delta), 0u);
    before = tree();
    // Drops the calls of the update just made, so that the loop below sees those of the check
    // alone. They may touch the work folder but must not name the tree.
    test_agent().fileCalls.clear();
    EXPECT_EQ(run(delta, QW_OP_VERIFY_TARGET), 0u);
    for (auto& c : test_agent().fileCalls) EXPECT_EQ(c.find("/sys"), std::string::npos) << c;
    EXPECT_EQ(tree(), before);
}

// An optional moved file whose source is missing is skipped, and an optional new file that the
// tree already holds with other content is left alone. Neither makes the run fail, and the other
// entries of the delta are still carried out.
TEST_F(FsUpdate, OptionalFilesMayBeAbsentOrPresent) {
    FsDelta d = sample();
    d.moved[0].flags = QW_FS_OPTIONAL;
    d.news[0].flags = QW_FS_OPTIONAL;
    seed(*this);
    test_agent().files.erase(W("/sys/bin/old_name"));
    file("/sys/etc/fresh.conf", text("the device's own"));
    ASSERT_EQ(run(d.build()), 0u) << test_agent().trace_text();
    EXPECT_FALSE(present("/sys/bin/new_name"));
    EXPECT_TRUE(has("/sys/etc/fresh.conf", text("the device's own")));
    EXPECT_TRUE(has("/sys/etc/wide", text("named in UTF-16")));
}

// Each case spoils one name in an otherwise valid delta, so the refusal can be put down to that
// name.
TEST_F(FsUpdate, HostileDeltasAreRefusedBeforeAnythingChanges) {
    // The rule is stricter than not leaving the tree: "etc/../etc/x" goes through the depths 1, 0,
    // 1, 2 and never climbs out, yet it is refused. So are names with a drive letter and names
    // made only of dots, which name no entry.
    struct Case {
        const char* what;
        void (*edit)(FsDelta&);
    } cases[] = {
        {"new file climbs out", [](FsDelta& d) { d.news[1].name = "../../etc/passwd"; }},
        {"new file climbs out midway", [](FsDelta& d) { d.news[1].name = "etc/../../x"; }},
        {"dot-dot that stays inside", [](FsDelta& d) { d.news[1].name = "etc/../etc/x"; }},
        {"absolute new file", [](FsDelta& d) { d.news[1].name = "/etc/passwd"; }},
        {"backslash absolute", [](FsDelta& d) { d.news[1].name = "\\etc\\passwd"; }},
        {"backslash climbs out", [](FsDelta& d) { d.news[1].name = "etc\\..\\..\\x"; }},
        {"drive letter", [](FsDelta& d) { d.news[1].name = "c:x"; }},
        {"empty name",
         [](FsDelta& d) {
             // An empty name can only be written in the wide form, as a zero byte and a count of
             // zero. In the narrow form its lone terminator would itself be read as the mark of a
             // wide name.
             d.news[1].name = "";
             d.news[1].wideName = true;
         }},
        {"only dots", [](FsDelta& d) { d.news[1].name = "./."; }},
        {"moved target out", [](FsDelta& d) { d.moved[0].target = "../moved"; }},
        {"moved source out", [](FsDelta& d) { d.moved[0].source = "../../data/secret"; }},
        {"deleted file out", [](FsDelta& d) { d.deleteFiles[0] = "../../data/x"; }},
        {"deleted folder out", [](FsDelta& d) { d.deleteFolders[0] = ".."; }},
        {"removed link out", [](FsDelta& d) { d.removeLinks[0] = "../l"; }},
        {"folder out", [](FsDelta& d) { d.folders[0].name = "../evil"; }},
        {"link name out", [](FsDelta& d) { d.links[0].name = "../sh"; }},
    };
    for (const Case& c : cases) {
        fx::clear_engine();
        seed(*this);
        FsDelta d = sample();
        c.edit(d);
        std::string before = tree();
        uint32_t r = run(d.build());
        EXPECT_EQ(r, QW_ERR_DELTA_CORRUPT) << c.what;
        EXPECT_EQ(tree(), before) << c.what;
        // Not even the work folder or a journal is written: the names are refused before the first
        // call that changes anything.
        EXPECT_TRUE(test_agent().fileCalls.empty()) << c.what;
    }
}

// Links made by the delta or held by the tree never lead a change elsewhere: a path that
// passes through one is refused with 0x8000013C before the tree changes, a file written where
// a link is replaces the link, and links keep their targets as given. A canary outside the
// mount point and one in a sibling folder stay as they were in every case.
TEST_F(FsUpdate, LinksNeverLeadAChangeOutsideTheTree) {
    using fsdelta::link;
    // Also used for folder entries, where the name is what matters to these cases.
    auto item = [](const std::string& name) { return fsdelta::new_file(name, "written by the delta"); };
    // Unlike the table of the previous test this one holds std::function, because many of its
    // lambdas capture item and so cannot become plain function pointers.
    struct Case {
        const char* what;
        std::function<void(FsDelta&)> edit;
        // Keys are full paths with the mount point, while the names put into the delta are
        // relative to it.
        std::map<std::string, std::string> treeLinks;  // links the tree holds at the start
        bool refused;
        std::function<void(FsUpdate&)> check;  // after an update that ends with 0
    };
    const Case cases[] = {
        {"a link to the tree's top, a second through it, a file at the second's name",
         [&](FsDelta& d) {
             // Through "s" the second link would land at /sys/l, and from there "../canary" means
             // /canary. Writing the new file "l" would then overwrite the canary, although no
             // single name climbs out.
             d.links.push_back(link("s", "."));
             d.links.push_back(link("s/l", "../canary"));
             d.news.push_back(item("l"));
         },
         {},
         true,
         nullptr},
        {"new file through a link to an absolute folder",
         [&](FsDelta& d) {
             // Followed, /sys/d/canary would be /sib/canary, the file whose content is checked
             // after each case.
             d.links.push_back(link("d", "/sib"));
             d.news.push_back(item("d/canary"));
         },
         {},
         true,
         nullptr},
        {"new file through a link upward",
         [&](FsDelta& d) {
             // From /sys one step up is the root, so up/canary would be /canary.
             d.links.push_back(link("up", ".."));
             d.news.push_back(item("up/canary"));
         },
         {},
         true,
         nullptr},
        {"a chain of links",
         [&](FsDelta& d) {
             // The first link only points to its neighbour within the tree. The way out shows when
             // the second is looked at as well.
             d.links.push_back(link("a", "b"));
             d.links.push_back(link("b", "/sib"));
             d.news.push_back(item("a/x"));
         },
         {},
         true,
         nullptr},
        {"moved through a link of the delta",
         [&](FsDelta& d) {
             // This link leads back into the tree, and the move is refused all the same: what
             // counts is that the path passes through a link, not where it would end.
             d.links.push_back(link("s", "."));
             d.moved[0].target = "s/moved";
         },
         {},
         true,
         nullptr},
        {"folder through a link of the delta",
         [&](FsDelta& d) {
             d.links.push_back(link("e", "/sib"));
             d.folders.push_back(item("e/new"));
         },
         {},
         true,
         nullptr},
        {"removed through a link of the delta",
         [&](FsDelta& d) {
             // Followed, this would delete /sib/canary.
             d.links.push_back(link("e", "/sib"));
             d.deleteFiles.push_back("e/canary");
         },
         {},
         true,
         nullptr},
        {"new file through a link of the tree",
         [&](FsDelta& d) { d.news.push_back(item("out/x")); },
         {{"/sys/out", "/sib"}},
         true,
         nullptr},
        {"patched folder of the tree is a link", [](FsDelta&) {}, {{"/sys/etc", "/sib"}}, true, nullptr},
        {"moved from a link of the tree",
         [](FsDelta& d) { d.moved[0].source = "out/canary"; },
         {{"/sys/out", "/sib"}},
         true,
         nullptr},
        {"moved file is itself a link", [](FsDelta&) {}, {{"/sys/bin/old_name", "/canary"}}, true, nullptr},
        {"deleted through a link of the tree",
         [](FsDelta& d) { d.deleteFiles.push_back("out/canary"); },
         {{"/sys/out", "/sib"}},
         true,
         nullptr},
        {"link removed through a link of the tree",
         [](FsDelta& d) { d.removeLinks.push_back("out/l"); },
         {{"/sys/out", "/sib"}},
         true,
         nullptr},
        {"attributes of a folder through a link of the tree",
         [&](FsDelta& d) {
             // The attributes matter here: carried through the link they would change a folder
             // below /sib, without any file being written.
             Item f = item("out/sub");
             f.attr = {0xFF, 0x41};
             d.folders.push_back(f);
         },
         {{"/sys/out", "/sib"}},
         true,
         nullptr},
        {"folder made where the tree holds a link",
         [&](FsDelta& d) { d.folders.push_back(item("out")); },
         {{"/sys/out", "/sib"}},
         true,
         nullptr},
        {"new file where the tree holds an absolute link replaces the link",
         [&](FsDelta& d) { d.news.push_back(item("etc/lnk")); },
         {{"/sys/etc/lnk", "/canary"}},
         false,
         [](FsUpdate& t) {
             // The link gives way to a regular file. That nothing was written through it shows in
             // the check of /canary that follows each case.
             EXPECT_TRUE(t.has("/sys/etc/lnk", text("written by the delta")));
             EXPECT_EQ(test_agent().links.count(W("/sys/etc/lnk")), 0u);
         }},
        {"links keep absolute and climbing targets",
         [&](FsDelta& d) {
             d.links.push_back(link("bin/passwd", "/etc/passwd"));
             // From etc two steps up is the root, so this target lies outside the tree. It is
             // accepted because the update only stores the text of a link and no change goes
             // through it.
             d.links.push_back(link("etc/out", "../../outside"));
             d.links.push_back(link("top", "../x"));
         },
         {},
         false,
         [](FsUpdate&) {
             auto& l = test_agent().links;
             EXPECT_EQ(l[W("/sys/bin/passwd")], W("/etc/passwd"));
             EXPECT_EQ(l[W("/sys/etc/out")], W("../../outside"));
             EXPECT_EQ(l[W("/sys/top")], W("../x"));
         }},
        {"a link removed first, then a folder and a file in its place",
         [&](FsDelta& d) {
             // seed() has a link at this path and sample() removes it. The check of paths must
             // take that removal into account, otherwise it would refuse both the folder and the
             // file below it.
             d.folders.push_back(item("bin/oldlink"));
             d.news.push_back(item("bin/oldlink/f"));
         },
         {},
         false,
         [](FsUpdate& t) {
             EXPECT_TRUE(t.has("/sys/bin/oldlink/f", text("written by the delta")));
             EXPECT_EQ(test_agent().links.count(W("/sys/bin/oldlink")), 0u);
         }},
    };
    // Sets up the start of one case; the links come last because they replace entries made by
    // seed().
    auto start = [&](const Case& c) {
        fx::clear_engine();
        seed(*this);
        file("/canary", text("outside the mount point"));
        file("/sib/canary", text("in a sibling folder"));
        // With the work folder already there the engine has no need to create it, so a refused run
        // can be required to make no call at all.
        test_agent().folders.insert(W("/cache/fota"));
        for (auto& [k, v] : c.treeLinks) {
            // A path is either a file or a link. For bin/old_name, seed() has just made a file
            // that has to go before the link takes its place.
            test_agent().files.erase(W(k));
            test_agent().links[W(k)] = W(v);
        }
    };
    for (const Case& c : cases) {
        FsDelta d = sample();
        c.edit(d);
        Bytes delta = d.build();
        if (c.refused) {
            // The verify pass refuses it, before the update pass would begin.
            start(c);
            EXPECT_EQ(run(delta, QW_OP_VERIFY), QW_ERR_DELTA_CORRUPT) << c.what;
        }
        // Starts afresh, so that the update run does not depend on anything the verify run left
        // behind.
        start(c);
        std::string before = tree();
        uint32_t r = run(delta);
        if (c.refused) {
            EXPECT_EQ(r, QW_ERR_DELTA_CORRUPT) << c.what << "\n" << test_agent().trace_text();
            EXPECT_EQ(tree(), before) << c.what;
            EXPECT_TRUE(test_agent().fileCalls.empty()) << c.what;
        } else {
            EXPECT_EQ(r, 0u) << c.what << "\n" << test_agent().trace_text();
            if (c.check) c.check(*this);
        }
        EXPECT_TRUE(has("/canary", text("outside the mount point"))) << c.what;
        EXPECT_TRUE(has("/sib/canary", text("in a sibling folder"))) << c.what;
        // Catches a stray file at a path no canary covers: whatever the agent holds must be in the
        // tree, a canary or a work file.
        for (auto& [k, v] : test_agent().files)
            EXPECT_TRUE(k.rfind(u"/sys/", 0) == 0 || k == u"/canary" || k == u"/sib/canary" ||
                        k.rfind(u"/cache/", 0) == 0)
                << c.what;
        // Attributes have no exception for the canaries or the work folder: setting them anywhere
        // outside /sys fails the case.
        for (auto& [k, v] : test_agent().attributes) EXPECT_EQ(k.rfind(u"/sys", 0), 0u) << c.what;
    }
}

// Each case damages one field of a valid delta. The offsets are those of the header: 8 and 12 the
// versions, 32 the size of the string area, 36 that of the metadata, 46 the number of files to
// delete (fourth of the 16-bit counts from 40 on).
TEST_F(FsUpdate, BrokenDeltasRefused) {
    Bytes good = sample().build();
    struct Case {
        const char* what;
        void (*edit)(Bytes&);
        uint32_t want;
    } cases[] = {
        {"signature", [](Bytes& d) { d[100] ^= 1; }, QW_ERR_DELTA_CORRUPT},
        {"version", [](Bytes& d) { put_u32_le(&d[8], 70149); }, QW_ERR_VERSION},
        {"scout version", [](Bytes& d) { put_u32_le(&d[12], 70149); }, QW_ERR_SCOUT_VERSION},
        {"metadata beyond the delta", [](Bytes& d) { put_u32_le(&d[36], 0x100000); }, QW_ERR_DELTA_CORRUPT},
        {"string area beyond the metadata", [](Bytes& d) { put_u32_le(&d[32], 0x100000); },
         QW_ERR_DELTA_CORRUPT},
        {"more names than the string area", [](Bytes& d) { put_u16_le(&d[46], 40); }, QW_ERR_DELTA_CORRUPT},
        {"truncated", [](Bytes& d) { d.resize(60); }, QW_ERR_DELTA_CORRUPT},
    };
    for (const Case& c : cases) {
        fx::clear_engine();
        seed(*this);
        Bytes d = good;
        c.edit(d);
        // The label doubles as a key, so renaming the case changes the test. Its checksum has to
        // stay wrong, while the other cases get a matching one so that the damaged field causes
        // the refusal and not the checksum.
        if (std::string(c.what) != "signature") {
            // The length has to be written first, because the checksum covers everything from byte
            // 4 on and so includes it.
            put_u32_le(&d[4], (uint32_t)d.size());
            put_u32_le(&d[0], crc32(d.data() + 4, (uint32_t)d.size() - 4));
        }
        std::string before = tree();
        EXPECT_EQ(run(d), c.want) << c.what;
        EXPECT_EQ(tree(), before) << c.what;
    }
}

// A cut before every change of the tree (and a torn file write), then runs again until one
// ends: every run after the first finds the journal and ends with the target.
TEST_F(FsUpdate, PowerCutAfterEveryChangeEndsWithTheTarget) {
    Bytes delta = sample().build();
    seed(*this);
    // An uninterrupted run supplies both the tree to compare with and the number of changes to
    // step through.
    ASSERT_EQ(run(delta), 0u);
    std::string want = tree();
    uint64_t changes = test_agent().fileChanges;
    // Guards the loops below: with a count of zero they would do nothing and the test would pass
    // without a single cut.
    ASSERT_GT(changes, 10u);
    for (int torn = 0; torn < 2; torn++)
        for (uint64_t cut = 0; cut < changes; cut++) {
            fx::clear_engine();
            seed(*this);
            test_agent().torn = torn != 0;
            // Counts from zero, so 0 stops the run before its first change and changes - 1 before
            // its last.
            test_agent().fileCutAt = (int64_t)cut;
            // Only a cut of the last clean-up can leave the run successful, with the target.
            if (run(delta) == 0) {
                EXPECT_EQ(tree(), want) << cut;
            }
            // A negative value switches the cut off, so the runs that follow can finish.
            test_agent().fileCutAt = -1;
            test_agent().fileChanges = 0;
            uint32_t r = 1;
            // A resumed run may end with an error and be started again, but three attempts have to
            // be enough.
            for (int attempt = 0; attempt < 3 && r; attempt++) r = run(delta);
            EXPECT_EQ(r, 0u) << "cut " << cut << " torn " << torn << "\n" << test_agent().trace_text();
            EXPECT_EQ(tree(), want) << "cut " << cut << " torn " << torn;
        }
}

// The package builder's file-system cases (written apart from the engine): each run starts
// from the case's source or target tree and must end with the tree its manifest names.
struct Tree {
    // Of the same types as the agent's containers, so that a loaded tree can be assigned to them
    // directly. The modes are kept apart, as the agent stores raw attribute blocks.
    std::map<std::u16string, Bytes> files;
    std::set<std::u16string> folders;
    std::map<std::u16string, std::u16string> links;
    std::map<std::u16string, uint32_t> modes;
};
// Reads a folder of the host into the form the agent uses: with the mount "/t", the entry bin/sh
// below root becomes /t/bin/sh. The root itself is not visited, so the mount point is not among
// the folders.
Tree load_tree(const fs::path& root, const std::string& mount) {
    Tree t;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = it->path().lexically_relative(root).string();
        std::u16string at = W(mount + "/" + rel);
        // Must come before the other checks, because they follow links: a link to a folder would
        // be taken for a folder, and the permissions read would be those of its target.
        if (it->is_symlink()) {
            t.links[at] = W(fs::read_symlink(it->path()).string());
            continue;
        }
        // Keeps the twelve permission bits, set-user-ID, set-group-ID and sticky included.
        t.modes[at] = (uint32_t)fs::status(it->path()).permissions() & 07777;
        if (it->is_directory()) {
            t.folders.insert(at);
        } else {
            std::ifstream f(it->path(), std::ios::binary);
            t.files[at] = Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        }
    }
    return t;
}
// A plain search, not a parser: it returns the value of the first such key at or after from,
// without regard to nesting or escapes. Quotes are dropped and other values come back as written,
// so null gives "null". A missing key gives an empty string, on which std::stoul throws.
std::string json_field(const std::string& j, size_t from, const std::string& key) {
    size_t k = j.find("\"" + key + "\"", from);
    if (k == std::string::npos) return "";
    size_t c = j.find(':', k) + 1;
    while (j[c] == ' ') ++c;
    size_t e = c;
    if (j[c] == '"') {
        e = j.find('"', c + 1);
        return j.substr(c + 1, e - c - 1);
    }
    while (e < j.size() && j[e] != ',' && j[e] != '}' && j[e] != '\n') ++e;
    return j.substr(c, e - c);
}

TEST_F(FsUpdate, BuilderCases) {
    const fs::path dir = FOTA_SUITE_DIR;
    std::ifstream list(dir / "fs.txt");
    std::string name;
    int cases = 0, runs = 0;
    while (std::getline(list, name)) {
        if (name.empty()) continue;
        ++cases;
        std::ifstream bin(dir / (name + ".bin"), std::ios::binary);
        Bytes delta((std::istreambuf_iterator<char>(bin)), std::istreambuf_iterator<char>());
        // A case wrapped in a package: the file-system update reads the delta inside it, where
        // the manifest places it (the package layer has its own tests).
        {
            std::ifstream txt(dir / (name + ".txt"));
            std::string line, kind;
            size_t off = 0, size = 0;
            while (std::getline(txt, line)) {
                if (line.rfind("kind ", 0) == 0) kind = line.substr(5);
                // The prefix is 16 characters long with its space. Base 0 lets the number be
                // decimal or hexadecimal with 0x.
                if (line.rfind("deltas.0.offset ", 0) == 0) off = std::stoul(line.substr(16), nullptr, 0);
                if (line.rfind("deltas.0.size ", 0) == 0) size = std::stoul(line.substr(14), nullptr, 0);
            }
            if (kind == "package") {
                // Without this check a wrong manifest would make the copy below read past the end
                // of the package.
                ASSERT_LE(off + size, delta.size()) << name;
                delta = Bytes(delta.begin() + (long)off, delta.begin() + (long)(off + size));
            }
        }
        std::ifstream js(dir / (name + ".json"));
        std::string j((std::istreambuf_iterator<char>(js)), std::istreambuf_iterator<char>());
        Tree source = load_tree(dir / (name + ".src"), "/t");
        // A case without a target tree is one that has to be refused.
        bool hostile = !fs::exists(dir / (name + ".dst"));
        Tree target = hostile ? Tree{} : load_tree(dir / (name + ".dst"), "/t");
        size_t at = j.find("\"runs\"");
        ASSERT_NE(at, std::string::npos) << name;
        // Goes from one "op_mode" to the next, each marking one run. The other fields are searched
        // from there on, so within a run they have to come after it.
        for (size_t r = j.find("\"op_mode\"", at); r != std::string::npos; r = j.find("\"op_mode\"", r + 1)) {
            ++runs;
            uint32_t op = (uint32_t)std::stoul(json_field(j, r, "op_mode"));
            std::string result = json_field(j, r, "result");
            std::string start = json_field(j, r, "start"), after = json_field(j, r, "after");
            fx::clear_engine();
            src = dst = W("/t");
            const Tree& t0 = start == "target" ? target : source;
            test_agent().files = t0.files;
            test_agent().folders = t0.folders;
            test_agent().links = t0.links;
            uint32_t got = run(delta, op);
            std::string what = name + " op " + std::to_string(op) + " from " + start;
            // The builder counts a link to a target outside the tree as hostile; a link is
            // kept as given (the phone resolves it under its own root), so such a delta gives
            // its source tree with the patched file and the link, and nothing outside changes.
            bool keptLink = name == "fs_hostile_link_absolute" || name == "fs_hostile_link_up";
            if (keptLink) {
                EXPECT_EQ(got, 0u) << what << "\n" << test_agent().trace_text();
                // Collects only the links that the starting tree did not have, so the comparison
                // below demands exactly one new link with its target unchanged.
                std::string links;
                for (auto& [k, v] : test_agent().links)
                    if (t0.links.count(k) == 0)
                        links +=
                            std::string(k.begin(), k.end()) + " -> " + std::string(v.begin(), v.end()) + "\n";
                EXPECT_TRUE(links == "/t/bin/up -> ../../outside\n" ||
                            links == "/t/bin/passwd -> /etc/passwd\n")
                    << what << links;
                // Work files are not exempt here, so this also requires that the journal is gone.
                for (auto& [k, v] : test_agent().files) EXPECT_EQ(k.rfind(u"/t/", 0), 0u) << what;
                continue;
            }
            if (hostile || result == "null") {
                // No particular code is expected, only that the run fails.
                EXPECT_NE(got, 0u) << what;
                EXPECT_TRUE(test_agent().fileCalls.empty() ||
                            test_agent().fileCalls.size() == 1)  // the engine's own work folder
                    << what;
            } else {
                EXPECT_EQ(got, (uint32_t)std::stoul(result)) << what << "\n" << test_agent().trace_text();
            }
            // Only a run whose manifest says it ends at the target may change the tree; after any
            // other it must still equal the tree it started from.
            const Tree& want = hostile || after != "target" ? t0 : target;
            std::map<std::u16string, Bytes> files;
            for (auto& [k, v] : test_agent().files)
                if (k.rfind(u"/t/", 0) == 0) files[k] = v;
            EXPECT_TRUE(files == want.files) << what;
            // Turns the links into text so that a failure prints both sets in readable form.
            auto show = [](const std::map<std::u16string, std::u16string>& m) {
                std::string o;
                for (auto& [k, v] : m) {
                    for (char16_t c : k) o.push_back((char)c);
                    o += " -> ";
                    for (char16_t c : v) o.push_back((char)c);
                    o += "\n";
                }
                return o;
            };
            EXPECT_EQ(show(test_agent().links), show(want.links)) << what;
            // Only folders that the starting tree did not have are required to have been created.
            for (auto& f : want.folders)
                EXPECT_TRUE(hostile || test_agent().folders.count(f) || t0.folders.count(f)) << what;
            // Permission bits arrive as "mode:uid:gid" attribute blocks.
            for (auto& [k, v] : test_agent().attributes) {
                std::string a(v.begin(), v.end());
                // Attributes set on a path that the wanted tree does not have fail the test here.
                auto m = want.modes.find(k);
                ASSERT_NE(m, want.modes.end()) << what;
                // The mode is the octal text before the first colon: "755:0:0" gives 493, the same
                // number load_tree holds for rwxr-xr-x.
                EXPECT_EQ(std::stoul(a.substr(0, a.find(':')), nullptr, 8), m->second) << what;
            }
        }
    }
    // If the list cannot be opened the loop ends at once, and without these lower limits the test
    // would pass having run nothing.
    EXPECT_GE(cases, 13);
    EXPECT_GE(runs, 13);
}

// Patched files rebuilt beside their old copies, and, on a partition without room for a second
// copy, in place through a ".QW~#" backup file: a cut before every change of the tree (whole
// and torn writes), then runs again, ends with the builder's target tree.
TEST_F(FsUpdate, BuilderCasesSurvivePowerCuts) {
    const fs::path dir = FOTA_SUITE_DIR;
    // Runs everything twice: with 256 MiB free, and with no space at all, which forces the patched
    // files to be rebuilt in place.
    for (uint32_t freeSpace : {0x10000000u, 0u})
        for (std::string name : {"fs_patch", "fs_mixed", "fs_links"}) {
            std::ifstream bin(dir / (name + ".bin"), std::ios::binary);
            Bytes delta((std::istreambuf_iterator<char>(bin)), std::istreambuf_iterator<char>());
            ASSERT_FALSE(delta.empty()) << name;
            Tree source = load_tree(dir / (name + ".src"), "/t");
            Tree target = load_tree(dir / (name + ".dst"), "/t");
            src = dst = W("/t");
            auto start = [&] {
                fx::clear_engine();
                test_agent().files = source.files;
                test_agent().folders = source.folders;
                test_agent().links = source.links;
                test_agent().freeSpace = freeSpace;
            };
            // Leaves out the engine's work files, which may differ from one interrupted run to
            // another.
            auto tree_files = [&] {
                std::map<std::u16string, Bytes> files;
                for (auto& [k, v] : test_agent().files)
                    if (k.rfind(u"/t/", 0) == 0) files[k] = v;
                return files;
            };
            start();
            ASSERT_EQ(run(delta), 0u) << name;
            ASSERT_TRUE(tree_files() == target.files) << name;
            // Which way the patched files went: a backup file only when there is no room.
            bool backupFile = false, oldCopy = false;
            for (auto& c : test_agent().fileCalls) {
                // The names of the calls tell the two ways apart: ".QW~#" belongs to the backup
                // file used in place, ".QW~$" to the old copy kept beside the new file.
                backupFile |= c.find(".QW~#") != std::string::npos;
                oldCopy |= c.find(".QW~$") != std::string::npos;
            }
            if (name != "fs_links") {
                EXPECT_EQ(backupFile, freeSpace == 0) << name;
                EXPECT_EQ(oldCopy, freeSpace != 0) << name;
            }
            uint64_t changes = test_agent().fileChanges;
            // What the agent does when it starts again and its mark reads clear (a torn write
            // of it): the verify pass, which passes on a tree an update is under way on
            // (the journal tells) and, when the tree is no longer the source, counts one that
            // is the target already as done.
            auto verify_pass = [&](const std::string& what, bool* done) {
                // Taken first, because none of these checks may alter a file of the tree, however
                // the cut left it.
                auto before = tree_files();
                uint32_t v = run(delta, QW_OP_VERIFY);
                *done = false;
                // Not the source any more: either the update had already finished, which the
                // target check confirms, or the run fails the expectation below.
                if (v == QW_ERR_NOT_SOURCE) {
                    v = run(delta, QW_OP_VERIFY_TARGET);
                    *done = v == 0;
                }
                EXPECT_EQ(v, 0u) << what << " (verify)\n" << test_agent().trace_text();
                EXPECT_TRUE(tree_files() == before) << what << " (verify)";
            };
            for (int torn = 0; torn < 2; torn++)
                for (uint64_t cut = 0; cut < changes; cut++)
                    // A second cut during the resume, at its first, fourth and twelfth change.
                    for (int64_t chained : {-1, 0, 3, 11}) {
                        std::string what = name + " cut " + std::to_string(cut) + " torn " +
                                           std::to_string(torn) + " then " + std::to_string(chained) +
                                           (freeSpace ? "" : " in place");
                        start();
                        test_agent().torn = torn != 0;
                        test_agent().fileCutAt = (int64_t)cut;
                        if (run(delta) == 0) continue;  // the cut came after the last change
                        test_agent().fileCutAt = -1;
                        bool done = false;
                        // Whole writes with a second cut skip the verify pass, so resuming
                        // directly after a cut is covered too. Of the eight combinations for one
                        // cut, five verify first.
                        if (chained < 0 || torn) verify_pass(what, &done);
                        if (chained >= 0) {
                            // The counter starts again so that the second cut is counted from the
                            // beginning of the resumed run.
                            test_agent().fileChanges = 0;
                            test_agent().torn = false;
                            test_agent().fileCutAt = chained;
                            // The result is ignored: the run may stop at the second cut or finish
                            // before reaching it.
                            run(delta);
                            test_agent().fileCutAt = -1;
                        }
                        // When the verify pass found the target already there, no further run is
                        // needed and the tree has to be right as it stands.
                        uint32_t r = done ? 0 : 1;
                        for (int attempt = 0; attempt < 3 && r; attempt++) r = run(delta);
                        ASSERT_EQ(r, 0u) << what << "\n" << test_agent().trace_text();
                        EXPECT_TRUE(tree_files() == target.files) << what;
                        EXPECT_TRUE(test_agent().links == target.links) << what;
                    }
        }
}

// A compressed patched file of a type no codec exists for is refused before the tree changes,
// even when it is not the first.
TEST_F(FsUpdate, CompressedPatchedFileWithoutCodecRefusedBeforeAnyChange) {
    const fs::path dir = FOTA_SUITE_DIR;
    std::ifstream bin(dir / "fs_patch.bin", std::ios::binary);
    Bytes delta((std::istreambuf_iterator<char>(bin)), std::istreambuf_iterator<char>());
    std::ifstream js(dir / "fs_patch.json");
    std::string j((std::istreambuf_iterator<char>(js)), std::istreambuf_iterator<char>());
    // Takes the last patched file, so the ones before it are still of a supported type. An engine
    // that checked each file only on reaching it would have changed the tree by then.
    size_t last = j.rfind("\"delta_offset\"");
    ASSERT_NE(last, std::string::npos);
    uint32_t at = (uint32_t)std::stoul(json_field(j, last, "delta_offset"));
    ASSERT_LT(at, delta.size());
    // The first byte of a file delta has the compression type in its upper half and the buffer
    // count in the lower. Only the type changes: 0x14 would become 0x24.
    delta[at] = (uint8_t)(0x20 | (delta[at] & 0x0F));
    // Without a new checksum the delta would be refused as corrupt before its compression type is
    // looked at. The length is unchanged and needs no update.
    put_u32_le(&delta[0], crc32(delta.data() + 4, (uint32_t)delta.size() - 4));
    Tree source = load_tree(dir / "fs_patch.src", "/t");
    src = dst = W("/t");
    test_agent().files = source.files;
    test_agent().folders = source.folders;
    test_agent().links = source.links;
    EXPECT_EQ(run(delta), QW_ERR_UNSUPPORTED_COMPRESSION);
    EXPECT_TRUE(test_agent().traced("unsupported compression type"));
    for (auto& c : test_agent().fileCalls) EXPECT_EQ(c.find("/t/"), std::string::npos) << c;
    std::map<std::u16string, Bytes> files;
    for (auto& [k, v] : test_agent().files)
        if (k.rfind(u"/t/", 0) == 0) files[k] = v;
    EXPECT_TRUE(files == source.files);
}

// Gives an empty result when the file is missing, so callers have to check the size.
Bytes suite_file(const std::string& name) {
    std::ifstream f(fs::path(FOTA_SUITE_DIR) / name, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A file-system delta of one patched file whose file delta is the package builder's
// compressed-image delta of a cramfs pair: its stream table and streams after a file header
// that carries the builder's compression type and buffer count; its sector is the chunk size.
Bytes compressed_file_delta(const Bytes& image, const Bytes& old, const Bytes& target,
                            const std::string& name) {
    uint32_t oldLen = fx::get32(image, 48), newLen = fx::get32(image, 52);
    // Type and buffer count share one byte, four bits each: type 1 with 6 buffers gives 0x16.
    Bytes file{(uint8_t)((fx::get32(image, 16) & QW_F_COMPRESS_MASK) << 4 | (fx::get32(image, 32) & 0x0F))};
    // Skips the first 104 bytes of the image delta, so the image must be longer than that; the
    // caller checks this.
    file.insert(file.end(), image.begin() + 104, image.end());
    Bytes meta(name.begin(), name.end());
    meta.push_back(0);
    // Has to be taken before the table is appended. For "data/system.cramfs" it is 18 characters
    // and the terminator, 19 bytes, and the four words after it bring the metadata to 35.
    uint32_t strSize = (uint32_t)meta.size();
    u32le(meta, newLen | QW_FS_KEEP_NAME);         // target size, keeps its name
    // A file that shrinks gives a negative difference in two's complement, cut to 30 bits: 4096
    // bytes less is stored as 0x3FFFF000.
    u32le(meta, (newLen - oldLen) & 0x3FFFFFFFu);  // size difference
    u32le(meta, 0);                                // no attributes
    u32le(meta, (uint32_t)file.size());            // file delta length
    Bytes packed = lzma_alone(meta);
    Bytes d(56, 0);
    put_u32_le(&d[8], 70150);
    put_u32_le(&d[12], 70150);
    put_u32_le(&d[20], QW_F2_FS);
    put_u32_le(&d[28], fx::get32(image, 56));
    put_u32_le(&d[32], strSize);
    put_u32_le(&d[36], (uint32_t)packed.size());
    put_u16_le(&d[42], 1);  // one patched file
    // The two signatures follow the 56-byte header directly, source before target, so the packed
    // metadata starts at byte 64.
    u32le(d, crc32(old.data(), oldLen));
    u32le(d, crc32(target.data(), newLen));
    d.insert(d.end(), packed.begin(), packed.end());
    d.insert(d.end(), file.begin(), file.end());
    // As the checksum includes the length, these two lines come last and in this order.
    put_u32_le(&d[4], (uint32_t)d.size());
    put_u32_le(&d[0], crc32(d.data() + 4, (uint32_t)d.size() - 4));
    return d;
}

// Runs the system's fsck.cramfs on a temporary copy. The process id in the folder's name keeps
// test processes running side by side apart. If the tool is not installed the command fails, and
// the result is false.
bool cramfs_fsck(const Bytes& image) {
    fs::path dir = fs::temp_directory_path() / ("qwfsck." + std::to_string(getpid()));
    fs::create_directories(dir);
    // The stream is a temporary that closes at the end of this statement, so the whole image is on
    // disk before the command reads it.
    std::ofstream(dir / "img", std::ios::binary)
        .write((const char*)image.data(), (std::streamsize)image.size());
    std::string cmd = "fsck.cramfs '" + (dir / "img").string() + "' >/dev/null 2>&1";
    bool ok = std::system(cmd.c_str()) == 0;
    fs::remove_all(dir);
    return ok;
}

// A compressed patched file (a cramfs image) rebuilt beside its old copy, out of place, and in
// place through its backup file with the builder's in-place plans: the file ends as the
// builder's target image and passes fsck.cramfs; a cut at every change of the tree (whole and
// torn), run again, ends with it too.
TEST_F(FsUpdate, CompressedPatchedFileGivesTheTargetImage) {
    struct Case {
        const char* builder;
        bool outOfPlace;
        uint32_t freeSpace;  // 0: too little for a copy beside the old file
        bool backupFile;     // the ".QW~#" file is used
    };
    const Case cases[] = {
        {"cramd_small", false, 0x10000000u, false},
        {"cramd_small", true, 0x10000000u, false},
        {"cramd_inplace_small", false, 0, true},
        {"cramd_runs_small", false, 0, true},
    };
    for (const Case& c : cases) {
        std::string what = std::string(c.builder) + (c.outOfPlace ? " out of place" : " in place");
        SCOPED_TRACE(what);
        Bytes image = suite_file(std::string(c.builder) + ".bin");
        Bytes old = suite_file(std::string(c.builder) + ".old");
        Bytes target = suite_file(std::string(c.builder) + ".new");
        ASSERT_GT(image.size(), 129u);
        ASSERT_EQ(fx::get32(image, 48), old.size());
        ASSERT_EQ(fx::get32(image, 52), target.size());
        // Proves that the tool works and accepts the builder's image, so a later failure points to
        // the rebuilt file.
        ASSERT_TRUE(cramfs_fsck(target));
        Bytes delta = compressed_file_delta(image, old, target, "data/system.cramfs");
        src = W("/t");
        dst = W(c.outOfPlace ? "/u" : "/t");
        const std::string out = c.outOfPlace ? "/u/data/system.cramfs" : "/t/data/system.cramfs";
        auto start = [&] {
            fx::clear_engine();
            file("/t/data/system.cramfs", old);
            // Only the source folder exists at the start; out of place, the folder below /u is
            // left to the update.
            test_agent().folders.insert(W("/t/data"));
            test_agent().freeSpace = c.freeSpace;
        };
        start();
        ASSERT_EQ(run(delta), 0u) << test_agent().trace_text();
        ASSERT_TRUE(has(out, target));
        EXPECT_TRUE(cramfs_fsck(test_agent().files[W(out)]));
        bool viaBackup = false;
        for (auto& call : test_agent().fileCalls) viaBackup |= call.find(".QW~#") != std::string::npos;
        EXPECT_EQ(viaBackup, c.backupFile);
        if (c.outOfPlace) {
            EXPECT_TRUE(has("/t/data/system.cramfs", old));
            continue;  // the source is not touched: a run after a cut starts again from it
        }
        uint64_t changes = test_agent().fileChanges;
        // A cut needs changes to fall between, so a run with almost none would leave the loops
        // below without meaning.
        ASSERT_GT(changes, 2u);
        for (bool torn : {false, true})
            for (uint64_t cut = 0; cut < changes; ++cut) {
                std::string at = "cut " + std::to_string(cut) + (torn ? " torn" : "");
                start();
                test_agent().torn = torn;
                test_agent().fileCutAt = (int64_t)cut;
                if (run(delta) == 0) {
                    EXPECT_TRUE(has(out, target)) << at;
                }
                test_agent().fileCutAt = -1;
                uint32_t r = 1;
                for (int attempt = 0; attempt < 3 && r; ++attempt) r = run(delta);
                ASSERT_EQ(r, 0u) << at << "\n" << test_agent().trace_text();
                ASSERT_TRUE(has(out, target)) << at;
            }
        // One check for the file left by the last resumed run. The others were compared byte for
        // byte with the target, which has already passed.
        EXPECT_TRUE(cramfs_fsck(test_agent().files[W(out)]));
    }
}

}  // namespace
