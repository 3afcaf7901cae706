/* The phonebook call-outs and the vCard bridge against databases written by tools/contacts_db;
 * what they should give is read from the same database by the test itself. */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bta_db_co.h"
#include "bta_op_api.h"
#include "bta_pbs_co_int.h"
#include "btapp_vcard.h"
#include "gki_test_env.h"
#include "vmk_cfg.h"

// Runs the phonebook call-outs and the vCard bridge on a scratch database and compares what they
// give with rows read over a separate connection. The call-ins are defined here and append their
// answers to g_answers; pull and listing clear it, make a request and loop until an answer is
// final. PbsCo builds the database and points zqe_appl_cfg at it, and Bridge adds a way to write
// an input card. A test on the database calls make_db first or sets the config path itself.
tZQE_APPL_CFG zqe_appl_cfg;

namespace {

struct Answer {
    int kind; /* 1 open, 2 read, 3 listing */
    INT32 handle;
    UINT16 status;
    UINT32 size;
    UINT16 num;
    bool final;
};
std::vector<Answer> g_answers;

std::string read_file(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<std::string> g_statements;
// sqlite3_sql gives the text as it was prepared, with the parameter marks unfilled. A bound value
// therefore does not show up here, while a value pasted into the SQL would, and the injection test
// relies on that.
int trace_cb(unsigned, void*, void* p, void*) {
    g_statements.push_back(sqlite3_sql((sqlite3_stmt*)p));
    return 0;
}
void trace_hook(sqlite3* db) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, trace_cb, NULL);
}

}  // namespace

void bta_pbs_ci_open(INT32 handle, UINT16 status, UINT32 obj_size) {
    g_answers.push_back({1, handle, status, obj_size, 0, false});
}
void bta_pbs_ci_read(INT32 handle, UINT16 num_read, UINT16 status, BOOLEAN final) {
    g_answers.push_back({2, handle, status, 0, num_read, final != 0});
}
void bta_pbs_ci_getvlist(UINT16 status, BOOLEAN final) {
    g_answers.push_back({3, 0, status, 0, 0, final != 0});
}

class PbsCo : public ::testing::Test {
  protected:
    // Full host path, for the tests' own connections. The config receives the same name without
    // the root in front of it.
    std::string db_;

    // The ASSERT leaves just this helper when the script fails; the calling test goes on. The
    // owner directory is made first because the script writes cards into it.
    void make_db(int contacts, int calls, const char* extra = "") {
        db_ = gki_test::root() + "/contacts.db";
        std::string owner = gki_test::root() + "/data/data/com.quintora.bt.app.system";
        std::string cmd = std::string("mkdir -p ") + owner + " && /usr/bin/python3 " CONTACTS_DB_PY " " +
                          db_ + " --contacts " + std::to_string(contacts) + " --calls " +
                          std::to_string(calls) + " --owner-vcards " + owner + " " + extra;
        ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
        snprintf(zqe_appl_cfg.contacts_db, sizeof zqe_appl_cfg.contacts_db, "/contacts.db");
    }
    void SetUp() override {
        g_answers.clear();
        g_statements.clear();
        bta_db_co_set_open_hook(NULL);
    }
    // The close also runs where a pull has closed already or none was opened, so pbs_sql_co_close
    // has to accept having nothing open.
    void TearDown() override {
        pbs_sql_co_close();
        bta_db_co_set_open_hook(NULL);
    }

    // Everything comes back as text, so numbers are compared as strings such as "4", and an SQL
    // NULL turns into an empty string that cannot be told from an empty text.
    std::vector<std::vector<std::string>> rows(const std::string& sql) {
        sqlite3* db;
        std::vector<std::vector<std::string>> out;
        EXPECT_EQ(sqlite3_open_v2(db_.c_str(), &db, SQLITE_OPEN_READONLY, NULL), SQLITE_OK);
        sqlite3_stmt* s;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, NULL), SQLITE_OK) << sql;
        while (sqlite3_step(s) == SQLITE_ROW) {
            std::vector<std::string> r;
            for (int i = 0; i < sqlite3_column_count(s); i++) {
                const unsigned char* t = sqlite3_column_text(s, i);
                r.push_back(t ? (const char*)t : "");
            }
            out.push_back(r);
        }
        sqlite3_finalize(s);
        sqlite3_close(db);
        return out;
    }
    void exec(const std::string& sql) {
        sqlite3* db;
        ASSERT_EQ(sqlite3_open(db_.c_str(), &db), SQLITE_OK);
        char* err = NULL;
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), NULL, NULL, &err), SQLITE_OK) << (err ? err : "") << sql;
        sqlite3_close(db);
    }

    /* a whole pull: the open answer and every read */
    std::string pull(const char* path, UINT8 op, tBTA_PBS_PULLPB_APP_PARAMS prm, Answer* p_open = nullptr) {
        g_answers.clear();
        pbs_sql_co_open(path, op, &prm);
        EXPECT_EQ(g_answers.size(), 1u);
        Answer o = g_answers[0];
        if (p_open) *p_open = o;
        std::string out;
        // A refused open gives an empty string without a read; a caller that needs the reason
        // passes p_open.
        if (o.status != 0 || o.handle < 0) return out;
        std::vector<UINT8> buf(4000);
        // The bound ends the loop if final never comes, so a pull without an end cannot hang the
        // run.
        for (int i = 0; i < 100000; i++) {
            g_answers.clear();
            pbs_sql_co_read(o.handle, op, buf.data(), (UINT16)buf.size());
            EXPECT_EQ(g_answers.size(), 1u);
            EXPECT_EQ(g_answers[0].status, 0);
            out.append((char*)buf.data(), g_answers[0].num);
            // Tested after the append because the final read may still carry bytes.
            if (g_answers[0].final || g_answers[0].status) break;
        }
        pbs_sql_co_close();
        return out;
    }

    std::vector<std::pair<std::string, std::string>> listing(const char* path,
                                                             tBTA_PBS_VCARDLIST_APP_PARAMS prm) {
        std::vector<std::pair<std::string, std::string>> out;
        tBTA_PBS_VCARDLIST e;
        g_answers.clear();
        bta_pbs_co_getvlist(path, &prm, TRUE, &e); /* posts to the task: run it here */
        // Does the work of the request above on the test's own thread. The row arrives in e, the
        // answer in g_answers.
        pbs_sql_co_getvlist(path, &prm, &e);
        for (int i = 0; i < 100000; i++) {
            EXPECT_FALSE(g_answers.empty());
            if (g_answers.empty()) break;
            Answer a = g_answers.back();
            if (a.status != 0) {
                // An error is folded into the result as the pair "status" and its number, so a
                // failed listing differs from an empty one, which gives no pairs.
                out.push_back({"status", std::to_string(a.status)});
                break;
            }
            if (e.handle[0]) out.push_back({e.handle, e.name});
            if (a.final) break;
            bta_pbs_co_getvlist(path, &prm, FALSE, &e);
        }
        return out;
    }
};

static tBTA_PBS_PULLPB_APP_PARAMS pb_params(UINT8 fmt = 0, UINT16 max = 0xFFFF, UINT16 off = 0,
                                            UINT32 filter = 0) {
    // The filter comes first in the struct but last among the arguments. The defaults ask for
    // format 0 and up to 0xFFFF cards from offset 0.
    tBTA_PBS_PULLPB_APP_PARAMS p = {filter, fmt, max, off};
    return p;
}

// A card runs from BEGIN through the 11 bytes of END:VCARD and its line end. One without that end
// stops the scan and is not returned, so a truncated pull shows as a missing card.
static std::vector<std::string> split_cards(const std::string& s) {
    std::vector<std::string> out;
    size_t p = 0;
    while ((p = s.find("BEGIN:VCARD", p)) != std::string::npos) {
        size_t e = s.find("END:VCARD\r\n", p);
        if (e == std::string::npos) break;
        out.push_back(s.substr(p, e + 11 - p));
        p = e + 11;
    }
    return out;
}

// The prefix has to follow a line end, so "N:" does not match inside "FN:". Stepping 2 past the
// match skips just the line end, which lets a property on the very next line be found.
static int count(const std::string& card, const std::string& prefix) {
    int n = 0;
    size_t p = 0;
    while ((p = card.find("\r\n" + prefix, p)) != std::string::npos) {
        n++;
        p += 2;
    }
    return n;
}

TEST_F(PbsCo, PhonebookPullInBothVersions) {
    make_db(30, 10);
    auto people = rows("SELECT _id FROM view_v1_people ORDER BY _id");
    for (UINT8 fmt = 0; fmt < 2; fmt++) {
        std::string all = pull("telecom/pb.vcf", BTA_PBS_OPER_PULL_PB, pb_params(fmt));
        auto cards = split_cards(all);
        // The owner's card comes first and adds one to the number of contacts, so people[i] is
        // cards[i + 1].
        ASSERT_EQ(cards.size(), people.size() + 1);
        std::string owner = read_file(gki_test::root() + "/data/data/com.quintora.bt.app.system/" +
                                      (fmt ? "0_30.vcf" : "0_21.vcf"));
        EXPECT_EQ(all.substr(0, owner.size()), owner);
        for (size_t i = 1; i < cards.size(); i++) {
            EXPECT_NE(cards[i].find(fmt ? "VERSION:3.0" : "VERSION:2.1"), std::string::npos);
            EXPECT_EQ(cards[i].find("CHARSET=UTF-8") != std::string::npos, fmt == 0) << cards[i];
            int props = 0;
            // Counts the lines that start a property; those opening with a space or an equals sign
            // are taken as continuations. BEGIN has no line end before it and is left out, while
            // VERSION and END are counted. A card of BEGIN, VERSION, N, TEL and END gives 4, and 2
            // after the subtraction.
            for (size_t p = 0; (p = cards[i].find("\r\n", p)) != std::string::npos; p += 2)
                if (p + 2 < cards[i].size() && cards[i][p + 2] != ' ' && cards[i][p + 2] != '=') props++;
            EXPECT_LE(props - 2, BTA_OP_MAX_PROPS); /* less VERSION and END */
        }
        /* the second contact has 24 phones: 23 rows per query, and 25 properties a card */
        int before =
            count(cards[2], "N;") + count(cards[2], "N:") + count(cards[2], "FN") + count(cards[2], "NOTE");
        // Two limits meet here. With N, FN and NOTE ahead, 25 - 3 leaves room for 22 numbers; with
        // two properties ahead there is room for 23, which is also the row limit.
        EXPECT_EQ(count(cards[2], "TEL"), std::min(23, BTA_OP_MAX_PROPS - before));
        EXPECT_EQ(std::stoi(rows("SELECT count(*) FROM view_v1_phones WHERE person=" + people[1][0])[0][0]),
                  24);
        /* the sixth has none and still carries one empty TEL */
        EXPECT_EQ(count(cards[6], "TEL"), 1);
    }
}

TEST_F(PbsCo, WindowsAndFilter) {
    make_db(12, 6);
    std::string whole = pull("telecom/pb.vcf", BTA_PBS_OPER_PULL_PB, pb_params());
    auto all = split_cards(whole);
    // At most 3 cards from offset 1. The offset counts the owner's card as entry 0, so the window
    // is all[1] to all[3].
    auto w = split_cards(pull("telecom/pb.vcf", BTA_PBS_OPER_PULL_PB, pb_params(0, 3, 1)));
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0], all[1]);
    EXPECT_EQ(w[2], all[3]);
    Answer o;
    // 12 contacts and the owner make 13 entries, so offset 99 lies past the end and the open
    // itself has to fail.
    pull("telecom/pb.vcf", BTA_PBS_OPER_PULL_PB, pb_params(0, 3, 99), &o);
    EXPECT_EQ(o.status, BTA_PBS_CO_FAIL);
    /* EMAIL only: N and TEL come along (and FN in 3.0) */
    auto f = split_cards(pull("telecom/pb.vcf", BTA_PBS_OPER_PULL_PB, pb_params(1, 3, 1, 1u << 8)));
    ASSERT_EQ(f.size(), 3u);
    for (auto& c : f) {
        EXPECT_NE(c.find("\r\nN:"), std::string::npos) << c;
        EXPECT_NE(c.find("\r\nFN:"), std::string::npos) << c;
        EXPECT_EQ(c.find("\r\nNOTE"), std::string::npos) << c;
        EXPECT_EQ(c.find("\r\nPHOTO"), std::string::npos) << c;
    }
    auto f21 = split_cards(pull("telecom/pb.vcf", BTA_PBS_OPER_PULL_PB, pb_params(0, 3, 1, 1u << 8)));
    for (auto& c : f21) EXPECT_EQ(c.find("\r\nFN"), std::string::npos) << c;
}

TEST_F(PbsCo, SizesAndCalls) {
    make_db(15, 21);
    UINT16 size, missed;
    ASSERT_EQ(bta_pbs_co_getpbinfo(1, BTA_PBS_PB, &size, &missed), 0);
    EXPECT_EQ(size, 16);
    EXPECT_EQ(missed, std::stoi(rows("SELECT count(*) FROM calls WHERE type=3 AND new=1")[0][0]));
    ASSERT_EQ(bta_pbs_co_getpbinfo(1, BTA_PBS_ICH, &size, &missed), 0);
    EXPECT_EQ(size, std::stoi(rows("SELECT count(*) FROM calls WHERE type=1")[0][0]));
    for (UINT8 kind = BTA_PBS_ICH; kind <= BTA_PBS_CCH; kind++) {
        static const char* const paths[] = {
            "", "", "telecom/ich.vcf", "telecom/och.vcf", "telecom/mch.vcf", "telecom/cch.vcf"};
        // The folder kinds run one ahead of the call types: kind 2 reads type 1 and kind 4 type 3.
        // The combined folder has no condition.
        std::string where = kind == BTA_PBS_CCH ? "" : " WHERE type=" + std::to_string(kind - 1);
        auto calls = rows("SELECT number, name, type FROM calls" + where + " ORDER BY date DESC, _id");
        auto cards = split_cards(pull(paths[kind], BTA_PBS_OPER_PULL_PB, pb_params()));
        ASSERT_EQ(cards.size(), calls.size()) << paths[kind];
        for (size_t i = 0; i < cards.size(); i++) {
            const char* tag = calls[i][2] == "1" ? "RECEIVED:" : calls[i][2] == "2" ? "DIALED:" : "MISSED:";
            EXPECT_NE(cards[i].find(std::string("X-IRMC-CALL-DATETIME;") + tag), std::string::npos)
                << cards[i];
            EXPECT_NE(cards[i].find(calls[i][0]), std::string::npos);
        }
        /* the listing's handles name the same calls as the entry pulls */
        tBTA_PBS_VCARDLIST_APP_PARAMS lp = {};
        lp.max_count = 0xFFFF;
        // Skipping the 8 characters of "telecom/" leaves "ich.vcf", which the path test accepts
        // for a listing because it looks for the folder name anywhere.
        auto l = listing(paths[kind] + 8, lp);
        ASSERT_EQ(l.size(), calls.size());
        for (size_t i = 0; i < l.size(); i++) {
            EXPECT_EQ(l[i].first, std::to_string(i + 1) + ".vcf");
            // Three letters of the folder name give a path such as "telecom/ich/1.vcf", and that
            // entry must match the card in the full pull byte for byte.
            std::string path = std::string("telecom/") + std::string(paths[kind] + 8, 3) + "/" + l[i].first;
            EXPECT_EQ(pull(path.c_str(), BTA_PBS_OPER_PULL_VCARD_ENTRY, pb_params()), cards[i]);
        }
    }
}

TEST_F(PbsCo, CallOfAStrangerHasItsOwnCard) {
    make_db(5, 0);
    exec(
        "INSERT INTO calls (number, date, duration, type, new, name, numbertype) VALUES "
        "('5550100', 1293840000000, 5, 1, 0, 'Nobody Known', 2)");
    auto cards = split_cards(pull("telecom/ich.vcf", BTA_PBS_OPER_PULL_PB, pb_params()));
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_NE(cards[0].find("FN;CHARSET=UTF-8:Nobody Known"), std::string::npos) << cards[0];
    // The last word becomes the family name: "Nobody Known" turns into "Known;Nobody".
    EXPECT_NE(cards[0].find("N;CHARSET=UTF-8:Known;Nobody"), std::string::npos) << cards[0];
}

TEST_F(PbsCo, ContactIdsAreThirtyTwoBits) {
    make_db(0, 0);
    // 70000 - 65536 = 4464, so an id cut to 16 bits would turn the second contact into the first
    // and give its name.
    exec(
        "INSERT INTO people (_id, name) VALUES (4464, 'Low Id'); INSERT INTO people (_id, name) VALUES "
        "(70000, "
        "'High Id');");
    // Entry 2 is the second contact in id order, not the row with id 2. Entry 0 is the owner and
    // entry 3 is past the end.
    std::string c = pull("telecom/pb/2.vcf", BTA_PBS_OPER_PULL_VCARD_ENTRY, pb_params());
    EXPECT_NE(c.find("FN;CHARSET=UTF-8:High Id"), std::string::npos) << c;
    Answer o;
    pull("telecom/pb/3.vcf", BTA_PBS_OPER_PULL_VCARD_ENTRY, pb_params(), &o);
    EXPECT_EQ(o.status, BTA_PBS_CO_ENOENT);
    std::string owner = read_file(gki_test::root() + "/data/data/com.quintora.bt.app.system/0_21.vcf");
    EXPECT_EQ(pull("telecom/pb/0.vcf", BTA_PBS_OPER_PULL_VCARD_ENTRY, pb_params()), owner);
}

TEST_F(PbsCo, ListingOrderSearchAndInjection) {
    make_db(25, 4);
    tBTA_PBS_VCARDLIST_APP_PARAMS lp = {};
    lp.max_count = 0xFFFF;
    lp.order = 1;
    auto l = listing("telecom/pb", lp);
    ASSERT_EQ(l.size(), 26u);
    for (size_t i = 1; i < l.size(); i++) EXPECT_LE(l[i - 1].second, l[i].second);
    /* a name search: every entry by one rule (contains) */
    auto people = rows("SELECT name FROM view_v1_people ORDER BY _id");
    std::string probe = "a";
    lp.order = 0;
    memcpy(lp.value, probe.data(), probe.size());
    lp.value_len = (UINT16)probe.size();
    auto found = listing("telecom/pb", lp);
    for (auto& e : found) EXPECT_NE(e.second.find(probe), std::string::npos) << e.second;
    EXPECT_GT(found.size(), 1u);
    /* a number search finds the contact whose phone has the number */
    auto ph = rows(
        "SELECT view_v1_people.name, number FROM view_v1_phones JOIN view_v1_people ON person = "
        "view_v1_people._id WHERE number != '' AND name NOT LIKE '%;%' ORDER BY view_v1_phones._id LIMIT 1");
    ASSERT_EQ(ph.size(), 1u);
    lp = {};
    lp.max_count = 0xFFFF;
    lp.attribute = BTA_PBS_ATTR_NUMBER;
    memcpy(lp.value, ph[0][1].data(), ph[0][1].size());
    lp.value_len = (UINT16)ph[0][1].size();
    found = listing("telecom/pb", lp);
    ASSERT_GE(found.size(), 1u);
    char n[129];
    // The listing gives names in N form, so the expected text comes from the same builder. The
    // query left out names with a semicolon, because that character separates the parts of N.
    bta_op_build_n(ph[0][0].c_str(), n, sizeof n, 127);
    EXPECT_EQ(found[0].second, n);
    /* SQL in the value stays a value */
    std::string before = read_file(db_);
    // Installed before the listing opens its connection, or the statements of the search would not
    // be recorded.
    bta_db_co_set_open_hook(trace_hook);
    // Pasted between quotes, this would close the literal and add a condition that holds for every
    // row, filling the listing. Bound as a value it matches no number.
    const char* inj = "1' OR '1'='1";
    lp = {};
    lp.max_count = 0xFFFF;
    lp.attribute = BTA_PBS_ATTR_NUMBER;
    memcpy(lp.value, inj, strlen(inj));
    lp.value_len = (UINT16)strlen(inj);
    EXPECT_TRUE(listing("telecom/pb", lp).empty());
    ASSERT_FALSE(g_statements.empty());
    for (auto& s : g_statements) EXPECT_EQ(s.find(inj), std::string::npos) << s;
    EXPECT_EQ(read_file(db_), before);
    /* a path that names no listing */
    lp = {};
    lp.max_count = 0xFFFF;
    auto bad = listing("telecom/xx", lp);
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(bad[0].second, "5");
}

TEST_F(PbsCo, LockedDatabaseIsRetried) {
    make_db(3, 0);
    /* another connection holds an exclusive lock for ms; the future says when it holds it */
    auto hold = [this](int ms, std::promise<void>* held) {
        sqlite3* db;
        sqlite3_open(db_.c_str(), &db);
        // EXCLUSIVE takes the lock at once instead of at the first write. The promise is kept
        // after that, so the test does not start its pull before the database is locked.
        sqlite3_exec(db, "BEGIN EXCLUSIVE", NULL, NULL, NULL);
        held->set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        sqlite3_exec(db, "COMMIT", NULL, NULL, NULL);
        sqlite3_close(db);
    };
    std::promise<void> held;
    // A lock of 300 ms has to be waited out by the pull; the 2000 ms further down has to outlast
    // the retries.
    std::thread t(hold, 300, &held);
    held.get_future().wait();
    Answer o;
    std::string got = pull("telecom/pb.vcf", BTA_PBS_OPER_PULL_PB, pb_params(), &o);
    // Joined before the checks, since a thread object destroyed while still joinable would end the
    // process.
    t.join();
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(split_cards(got).size(), 4u);
    std::promise<void> held2;
    std::thread t2(hold, 2000, &held2);
    held2.get_future().wait();
    pull("telecom/pb.vcf", BTA_PBS_OPER_PULL_PB, pb_params(), &o);
    EXPECT_NE(o.status, 0); /* answered, not hanging */
    t2.join();
    // With the lock gone the same pull works again, so the failed open left nothing that blocks
    // the next one. 3 contacts and the owner make 4.
    EXPECT_EQ(split_cards(pull("telecom/pb.vcf", BTA_PBS_OPER_PULL_PB, pb_params())).size(), 4u);
}

TEST_F(PbsCo, MissingDatabaseIsAnswered) {
    db_ = gki_test::root() + "/none.db";
    snprintf(zqe_appl_cfg.contacts_db, sizeof zqe_appl_cfg.contacts_db, "/none.db");
    Answer o;
    pull("telecom/pb.vcf", BTA_PBS_OPER_PULL_PB, pb_params(), &o);
    EXPECT_NE(o.status, 0);
    struct stat st;
    // A plain sqlite3_open would create the missing file, so this fails if the call-outs ever open
    // that way.
    EXPECT_NE(stat(db_.c_str(), &st), 0); /* nothing was created */
    UINT16 size, missed;
    EXPECT_EQ(bta_pbs_co_getpbinfo(1, BTA_PBS_PB, &size, &missed), 1);
}

TEST(PbsPath, Rules) {
    // Operation 3 passes without ".vcf"; 1 and 4 need it. Operation 4 also reads the entry:
    // "telecom/pb/12.vcf" gives kind 1 and index 12. A number above 0x7FFFFFFF keeps its kind but
    // leaves the index at -1.
    struct {
        const char* path;
        UINT8 op;
        UINT8 kind;
        INT32 index;
    } cases[] = {
        {"telecom/pb.vcf", 1, 1, -1},
        {"telecom/cch.vcf", 1, 5, -1},
        {"telecom/pb", 1, 0, -1},
        {"telecom/pb", 3, 1, -1},
        {"telecom/mch", 3, 4, -1},
        {"telecom/pb/12.vcf", 4, 1, 12},
        {"telecom/och/0.vcf", 4, 3, 0},
        {"telecom/xx/1.vcf", 4, 0, -1},
        {"telecom/pb/7", 4, 0, -1},
        {"telecom/pb/99999999999.vcf", 4, 1, -1},
        {"3.vcf", 4, 0, -1},
    };
    for (auto& c : cases) {
        INT32 idx;
        EXPECT_EQ(bta_pbs_is_valid_path(c.path, c.op, &idx), c.kind) << c.path;
        EXPECT_EQ(idx, c.index) << c.path;
    }
}

/* ---- the bridge ---- */

class Bridge : public PbsCo {
  protected:
    std::string card(const std::string& body, const char* version = "2.1") {
        // The name is the same for each call, so a second card replaces the first one on disk.
        std::string f = gki_test::root() + "/in.vcf";
        // The body has to bring its own last line end, since END follows it directly. The stream
        // is a temporary that closes with this statement, so the file is complete when its path is
        // returned.
        std::ofstream(f, std::ios::binary) << "BEGIN:VCARD\r\nVERSION:" << version << "\r\n"
                                           << body << "END:VCARD\r\n";
        return f;
    }
};

TEST_F(Bridge, StoresACard) {
    make_db(3, 0);
    std::string f = card(
        "N:Smith;John;;Dr;\r\nTEL;FAX;WORK;HOME:+1 (555) 0100\r\nTEL;X-FOO:777\r\nTEL;PREF;CELL:123\r\n"
        "EMAIL;INTERNET;PREF:j@x.org\r\nNOTE;ENCODING=QUOTED-PRINTABLE:line=0Aone=\r\ntwo=3D\r\n"
        "ORG:Acme;Labs\r\nTITLE:Boss\r\nADR;HOME:;;1 Road;Town;;99;Land\r\n"
        "PHOTO;ENCODING=BASE64;JPEG:\r\n QUJDRA==\r\n\r\n");
    tBTAPP_VCARD_RESULT* r = btapp_vcard_store_vcard(f.c_str(), 0);
    ASSERT_EQ(r->result, BTAPP_VCARD_STORED);
    // From "Smith;John;;Dr;" the prefix, given name and family name are put in reading order and
    // the empty parts are dropped.
    EXPECT_STREQ(r->name, "Dr John Smith");
    std::string id = std::to_string(r->new_id);
    auto p = rows("SELECT name, notes, primary_phone, primary_email FROM view_v1_people WHERE _id=" + id);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0][0], "Dr John Smith");
    // =0A becomes a line feed, the equals sign at the line's end joins the next line without a
    // space, and =3D becomes an equals sign.
    EXPECT_EQ(p[0][1], "line\nonetwo=");
    auto ph =
        rows("SELECT type, number, number_key, label, isprimary, _id FROM view_v1_phones WHERE person=" + id +
             " ORDER BY _id");
    ASSERT_EQ(ph.size(), 3u);
    EXPECT_EQ(ph[0][0], "4");
    // The key is the digits in reverse: +1 (555) 0100 is 15550100, read backwards 00105551.
    EXPECT_EQ(ph[0][2], "00105551");
    EXPECT_EQ(ph[1][0], "0");
    EXPECT_EQ(ph[1][3], "Custom");
    EXPECT_EQ(ph[2][0], "2");
    EXPECT_EQ(ph[2][4], "1");
    EXPECT_EQ(p[0][2], ph[2][5]);
    auto cm =
        rows("SELECT kind, data, type FROM view_v1_contact_methods WHERE person=" + id + " ORDER BY _id");
    ASSERT_EQ(cm.size(), 2u);
    EXPECT_EQ(cm[0], (std::vector<std::string>{"1", "j@x.org", "1"}));
    EXPECT_EQ(cm[1], (std::vector<std::string>{"2", "1 Road Town 99 Land", "1"}));
    auto org = rows("SELECT company, title FROM view_v1_organizations WHERE person=" + id);
    ASSERT_EQ(org.size(), 1u);
    EXPECT_EQ(org[0], (std::vector<std::string>{"Acme Labs", "Boss"}));
    auto photo = rows("SELECT hex(data) FROM view_v1_photos WHERE person=" + id);
    ASSERT_EQ(photo.size(), 1u);
    // The PHOTO data stands on a folded line, so it has to be unfolded before the base64 gives
    // these four bytes.
    EXPECT_EQ(photo[0][0], "41424344");
}

TEST_F(Bridge, DuplicateModes) {
    make_db(2, 0);
    std::string f = card("N:Doe;Jane\r\nTEL:1\r\n");
    ASSERT_EQ(btapp_vcard_store_vcard(f.c_str(), 0)->result, BTAPP_VCARD_STORED);
    auto count = [this]() { return rows("SELECT count(*) FROM view_v1_people WHERE name='Jane Doe'")[0][0]; };
    EXPECT_EQ(btapp_vcard_store_vcard(f.c_str(), 0)->result, BTAPP_VCARD_DUP_SKIPPED);
    EXPECT_EQ(count(), "1");
    EXPECT_EQ(btapp_vcard_store_vcard(f.c_str(), 1)->result, BTAPP_VCARD_ADDED);
    EXPECT_EQ(count(), "2");
    tBTAPP_VCARD_RESULT* r = btapp_vcard_store_vcard(f.c_str(), 2);
    EXPECT_EQ(r->result, BTAPP_VCARD_REPLACED);
    // Mode 2 adds the new contact and removes the one named by dup_id, so the total stays at 2.
    EXPECT_EQ(count(), "2");
    EXPECT_TRUE(rows("SELECT 1 FROM view_v1_people WHERE _id=" + std::to_string(r->dup_id)).empty());
}

TEST_F(Bridge, FailedStoreLeavesNothing) {
    make_db(2, 0);
    // SQLite cannot insert into a view without an INSTEAD OF trigger, so the store breaks off when
    // it reaches the photos, although this card has no PHOTO. Whatever it wrote before that has to
    // be rolled back.
    exec("DROP TRIGGER view_v1_photos_insert");
    std::string before = rows("SELECT count(*) FROM people")[0][0];
    std::string f = card("N:Half;Written\r\nTEL:1\r\n");
    EXPECT_EQ(btapp_vcard_store_vcard(f.c_str(), 0)->result, BTAPP_VCARD_FAILED);
    EXPECT_EQ(rows("SELECT count(*) FROM people")[0][0], before);
    EXPECT_TRUE(rows("SELECT 1 FROM phones WHERE number='1'").empty());
    EXPECT_EQ(btapp_vcard_store_vcard((gki_test::root() + "/missing.vcf").c_str(), 0)->result,
              BTAPP_VCARD_FAILED);
    std::string bad = card("FN:x\r\n", "4.0");
    EXPECT_EQ(btapp_vcard_store_vcard(bad.c_str(), 0)->result, BTAPP_VCARD_FAILED);
}

TEST_F(Bridge, Latin1OnlyIn21) {
    make_db(0, 0);
    // 0xFC alone is not UTF-8; it is read as Latin-1 and stored as the two bytes C3 BC. The hex
    // escape ends at the l, which is no hex digit.
    std::string f = card("N:M\xFCller;Ana\r\n");
    ASSERT_EQ(btapp_vcard_store_vcard(f.c_str(), 0)->result, BTAPP_VCARD_STORED);
    EXPECT_EQ(rows("SELECT count(*) FROM view_v1_people WHERE name='Ana M\xC3\xBCller'")[0][0], "1");
    // In 3.0 the bytes are UTF-8 already and must be stored unchanged; a second conversion would
    // turn C3 A9 into four bytes.
    std::string g = card("N:B\xC3\xA9la;Ana\r\n", "3.0");
    ASSERT_EQ(btapp_vcard_store_vcard(g.c_str(), 0)->result, BTAPP_VCARD_STORED);
    EXPECT_EQ(rows("SELECT count(*) FROM view_v1_people WHERE name='Ana B\xC3\xA9la'")[0][0], "1");
}

TEST_F(Bridge, BuildsCards) {
    make_db(8, 0);
    std::string out = gki_test::root() + "/out.vcf";
    // The number stands before the semicolon and the name after it; without a name, as below, the
    // build returns 0.
    ASSERT_EQ(btapp_vcard_build_vcard("obex://fdn/911;Anna", out.c_str()), 1);
    EXPECT_EQ(read_file(out),
              "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Anna\r\nFN:Anna\r\nTEL;HOME;VOICE;CELL:911\r\nEND:VCARD\r\n");
    EXPECT_EQ(btapp_vcard_build_vcard("obex://fdn/911", out.c_str()), 0);
    EXPECT_EQ(btapp_vcard_build_vcard("content://x/other/1", out.c_str()), 0);
    EXPECT_EQ(btapp_vcard_build_vcard("content://contacts/view_v1_people/abc", out.c_str()), 0);
    // Picks a contact whose name is not empty and has no semicolon, so that FN can be compared
    // with the database text as it stands.
    auto p = rows(
        "SELECT _id, name FROM view_v1_people WHERE name NOT LIKE '%;%' AND name != '' ORDER BY _id LIMIT 1");
    ASSERT_EQ(p.size(), 1u);
    ASSERT_EQ(btapp_vcard_build_vcard(("content://contacts/view_v1_people/" + p[0][0]).c_str(), out.c_str()),
              1);
    std::string c = read_file(out);
    EXPECT_NE(c.find("FN;CHARSET=UTF-8:" + p[0][1] + "\r\n"), std::string::npos) << c;
    EXPECT_EQ(btapp_vcard_build_vcard("content://contacts/view_v1_people/99999", out.c_str()), 0);
    ASSERT_EQ(btapp_vcard_build_vcard("content://contacts/myprofile_people/1", out.c_str()), 1);
}
