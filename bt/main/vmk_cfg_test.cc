// Properties, the BD address rule, the boot file and the Device ID file.
#include "vmk_cfg.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "gki.h"
#include "gki_test_env.h"
#include "disp_if.h"
#include "platform/platform.h"
#include "scru.h"

namespace {

void write(const std::string& device_path, const std::string& content) {
    std::string p = gki_test::root() + device_path;
    std::string dir = p.substr(0, p.rfind('/'));
    std::string cmd = "mkdir -p '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::ofstream(p) << content;
}

std::string prop(const char* name) {
    char v[PROPERTY_VALUE_MAX];
    property_get(name, v, "");
    return v;
}

class Cfg : public ::testing::Test {
  protected:
    void SetUp() override {
        vmk_cfg_init_appl_cfg();
        for (const char* n :
             {"service.qntr.bt.mac", "persist.service.qntr.bt.mac", "service.qntr.bt.patchfile",
              "service.qntr.bt.3way_support", "service.qntr.bt.INQ_FILTER_BDA", "service.qntr.bt.soft_onoff"})
            property_set(n, "");
        unlink((gki_test::root() + VMK_CFG_BOOT_FILE).c_str());
        unlink((gki_test::root() + VMK_CFG_BOOT_FILE_ALT).c_str());
    }
};

TEST_F(Cfg, LongPropertyNameRefused) {
    gki_test::LogCapture log;
    char v[PROPERTY_VALUE_MAX];
    EXPECT_EQ(get_property_by_name("service.qntr.bt.a_very_long_name_x", v, "dflt"), 0);
    EXPECT_TRUE(log.has("property [service.qntr.bt.a_very_long_name_x] name is too long (34), must be < 32"));
    EXPECT_EQ(get_property_by_name("service.qntr.bt.unset_thing", v, nullptr), 0);
    EXPECT_TRUE(log.has("WARNING : [service.qntr.bt.unset_thing] property_get failed (0)"));
    EXPECT_EQ(get_property_by_key(11, v, nullptr), 0);
    EXPECT_TRUE(log.has("invalid property key"));
    EXPECT_EQ(get_property_by_key(PROP_HWTUN_PORT, v, "10000"), 5);
    EXPECT_EQ(vmk_cfg_get_property("service.qntr.fm.nothing", v, nullptr), 1);
}

TEST_F(Cfg, ReservedAddressGeneratesAndPersists) {
    property_set("service.qntr.bt.mac", "001122334455");  // the reserved factory address
    gki_test::LogCapture log;
    BD_ADDR a;
    vmk_cfg_get_bdaddr(a);
    EXPECT_EQ(a[0], 0x43);
    EXPECT_EQ(a[1], 0x25);
    // stored only once the controller took it; another address taken stores nothing
    EXPECT_EQ(prop("persist.service.qntr.bt.mac"), "");
    const UINT8 other[6] = {0x43, 0x25, 1, 2, 3, 4};
    vmk_cfg_bdaddr_accepted(other);
    EXPECT_EQ(prop("persist.service.qntr.bt.mac"), "");
    vmk_cfg_bdaddr_accepted(a);
    std::string stored = prop("persist.service.qntr.bt.mac");
    ASSERT_EQ(stored.size(), 12u);
    char text[13];
    scru_bdaddr_2_ascii(a, text);
    EXPECT_EQ(stored, text);
    EXPECT_TRUE(
        log.has("No preset BDA. Generating BDA: " + stored + " for prop persist.service.qntr.bt.mac"));
    EXPECT_EQ(prop("service.qntr.bt.mac"), "001122334455");  // never overwritten
    BD_ADDR b;
    vmk_cfg_get_bdaddr(b);
    EXPECT_EQ(memcmp(a, b, 6), 0);
    EXPECT_TRUE(log.has("auto BDA=" + stored));
}

TEST_F(Cfg, FactoryAddressWins) {
    property_set("service.qntr.bt.mac", "A0B1C2D3E4F5");
    property_set("persist.service.qntr.bt.mac", "432500000001");
    BD_ADDR a;
    vmk_cfg_get_bdaddr(a);
    const UINT8 want[6] = {0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5};
    EXPECT_EQ(memcmp(a, want, 6), 0);
}

TEST_F(Cfg, GetPropertiesFillsRecord) {
    property_set("service.qntr.bt.mac", "A0B1C2D3E4F5");
    property_set("service.qntr.bt.patchfile", "/system/bin/x.hcd");
    property_set("service.qntr.bt.3way_support", "false");
    property_set("service.qntr.bt.bt_wake_polar", "1");
    property_set("service.qntr.bt.pcm_ms_role", "11");
    property_set("service.qntr.bt.contacts_db", "/data/c.db");
    vmk_cfg_getproperties();
    EXPECT_STREQ(zqe_appl_cfg.patch_file, "/system/bin/x.hcd");
    EXPECT_EQ(zqe_appl_cfg.three_way_support, 0);
    EXPECT_EQ(zqe_appl_cfg.bt_wake_polarity, 1);
    EXPECT_EQ(zqe_appl_cfg.host_wake_polarity, 0);
    EXPECT_EQ(zqe_appl_cfg.sco_pcm_params[1], 0);
    EXPECT_EQ(zqe_appl_cfg.sco_pcm_params[3], 0x11);
    EXPECT_EQ(zqe_appl_cfg.sco_pcm_params[4], 0x11);
    EXPECT_STREQ(zqe_appl_cfg.contacts_db, "/data/c.db");
    for (const char* n :
         {"service.qntr.bt.bt_wake_polar", "service.qntr.bt.pcm_ms_role", "service.qntr.bt.contacts_db"})
        property_set(n, "");
}

TEST_F(Cfg, StatusProperties) {
    EXPECT_EQ(vmk_cfg_set_vmkd_status(1), 0);
    EXPECT_EQ(vmk_cfg_get_vmkd_status(), 1);
    EXPECT_EQ(vmk_cfg_set_vmkd_pid(4321), 0);
    EXPECT_EQ(prop("service.qntr.bt.vmkd_pid"), "4321");
    vmk_cfg_set_vmkd_status(0);
    EXPECT_EQ(vmk_cfg_get_vmkd_status(), 0);
    EXPECT_EQ(prop("service.qntr.bt.vmkd"), "0");
}

TEST_F(Cfg, SoftOnOffReadOnceAndCached) {
    property_set("service.qntr.bt.soft_onoff", "1");
    EXPECT_EQ(vmk_cfg_is_soft_onoff_enabled(), 1);
    property_set("service.qntr.bt.soft_onoff", "0");
    gki_test::LogCapture log;
    EXPECT_EQ(vmk_cfg_is_soft_onoff_enabled(), 1);
    EXPECT_TRUE(log.has("cached value: = 1"));
}

TEST_F(Cfg, BdaFilter) {
    BD_ADDR a = {0};
    property_set("service.qntr.bt.INQ_FILTER_BDA", "00:1a:2b:3c:4d:5e");
    EXPECT_EQ(vmk_cfg_getBDAFilterCond(a), 1);
    const UINT8 want[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    EXPECT_EQ(memcmp(a, want, 6), 0);
    property_set("service.qntr.bt.INQ_FILTER_BDA", "00:1a:2b");
    EXPECT_EQ(vmk_cfg_getBDAFilterCond(a), 0);
}

TEST_F(Cfg, SimpleReaders) {
    EXPECT_EQ(vmk_cfg_get_hwtun_port(), 10000);
    property_set("service.qntr.bt.hwtun_port", "12345");
    EXPECT_EQ(vmk_cfg_get_hwtun_port(), 12345);
    property_set("service.qntr.bt.hwtun_port", "");
    EXPECT_EQ(vmk_cfg_get_amp_usage(), 1);
    property_set("service.qntr.bt.use_amp", "false");
    EXPECT_EQ(vmk_cfg_get_amp_usage(), 0);
    property_set("service.qntr.bt.use_amp", "");
    EXPECT_EQ(vmk_cfg_get_avrcp_pass_thru_status(), 1);
    EXPECT_EQ(vmk_cfg_get_call_active_status(), 0);
    property_set("service.qntr.bt.call_active", "1");
    EXPECT_EQ(vmk_cfg_get_call_active_status(), 1);
    property_set("service.qntr.bt.call_active", "");
}

// ---- boot configuration file ----

TEST_F(Cfg, BootFileLinesAndLimits) {
    std::string f =
        "# comment\n"
        "\n"
        "bt.afh_first = 79\n"
        "bt.afh_last =255\n"
        "unknown.key = 3\n"
        "bt.trace\n"
        "bt.btsnoop = enable\n"
        "bt.trace = TRC_BTM:5\n";
    write(VMK_CFG_BOOT_FILE, f);
    tVMK_CFG_ENTRY e[32];
    gki_test::LogCapture log;
    ASSERT_EQ(vmk_cfg_read_conf(VMK_CFG_BOOT_FILE, e, 31), 4);
    EXPECT_TRUE(log.has("vmk_cfg_read_conf(): NO assignement in this line: >"));
    EXPECT_TRUE(log.has("vmk_cfg_read_conf(): no value found for name: >bt.trace<"));
    EXPECT_EQ(e[0].opt_idx, 2u);
    EXPECT_STREQ(e[0].value, " 79");  // a blank after '=' belongs to the value
    EXPECT_EQ(e[1].opt_idx, 3u);
    EXPECT_STREQ(e[1].value, "255");
    EXPECT_EQ(e[2].opt_idx, 1u);
    EXPECT_STREQ(e[2].value, " enable");
    EXPECT_EQ(e[3].opt_idx, 4u);
    EXPECT_EQ(e[4].opt_idx, 0u);
    // " 79" reads as 79 and is refused; 255 accepted; " enable" refused; bt.trace left for later
    EXPECT_EQ(vmk_cfg_set_conf(conf_table, e, prop_ignore_at_boot), -1);
    EXPECT_TRUE(log.has("vmk_cfg_ahf_first(): unsupported value 79"));
    EXPECT_TRUE(log.has("vmk_cfg_set_conf() setting FAILED for option idx: 1, param:> enable<"));
    EXPECT_EQ(zqe_appl_cfg.afh_last, 255);
    EXPECT_EQ(zqe_appl_cfg.afh_first, 255);
}

TEST_F(Cfg, BootFileFortyLinesGiveThirtyOne) {
    std::string f;
    for (int i = 0; i < 40; i++) f += "bt.afh_first=" + std::to_string(i) + "\n";
    write(VMK_CFG_BOOT_FILE, f);
    tVMK_CFG_ENTRY e[32];
    EXPECT_EQ(vmk_cfg_read_conf(VMK_CFG_BOOT_FILE, e, 31), 31);
    EXPECT_EQ(e[31].opt_idx, 0u);
    EXPECT_EQ(vmk_cfg_set_conf(conf_table, e, prop_ignore_at_boot), 31);
    EXPECT_EQ(zqe_appl_cfg.afh_first, 30);
}

TEST_F(Cfg, BootFileLongLineRefusedWholeAndValueCut) {
    std::string v(300, 'x');
    // a line over 255 characters is refused whole: its tail is not read as a line of its own
    write(VMK_CFG_BOOT_FILE, "bt.btsnoop=" + v + "bt.afh_first=5\n" + "#" + std::string(300, ' ') +
                                 "bt.afh_last=7\n" + "bt.afh_last=" + std::string(200, '7') + "\n" +
                                 "bt.afh_first=" + std::string(255 - 13, '1') + "\n");
    tVMK_CFG_ENTRY e[32];
    gki_test::LogCapture log;
    int n = vmk_cfg_read_conf(VMK_CFG_BOOT_FILE, e, 31);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(e[0].opt_idx, 3u);
    EXPECT_EQ(strlen(e[0].value), 123u);
    EXPECT_EQ(e[1].opt_idx, 2u);  // exactly 255 characters is still a line
    EXPECT_EQ(strlen(e[1].value), 123u);
    EXPECT_EQ(log.count("vmk_cfg_read_conf(): line longer than 255 characters ignored: >bt.btsnoop=xxx"), 1);
    EXPECT_EQ(log.count("line longer than"), 1);  // the long comment is just a comment
}

TEST_F(Cfg, BootFileThatIsNoRegularFileIsNotRead) {
    write(VMK_CFG_BOOT_FILE_ALT, "bt.afh_first=12\n");
    std::string p = gki_test::root() + VMK_CFG_BOOT_FILE;
    write(VMK_CFG_BOOT_FILE, "");  // its directory
    unlink(p.c_str());
    ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
    gki_test::LogCapture log;
    // no writer ever opens the FIFO: a blocking open would never return
    EXPECT_EQ(vmk_cfg_set_boot_conf(&zqe_appl_cfg, 1), 1);
    EXPECT_EQ(zqe_appl_cfg.afh_first, 12);
    EXPECT_TRUE(log.has("qtx_cust.conf is not a regular file, not read"));
    unlink(p.c_str());
    ASSERT_EQ(mkdir(p.c_str(), 0700), 0);
    zqe_appl_cfg.afh_first = 255;
    EXPECT_EQ(vmk_cfg_set_boot_conf(&zqe_appl_cfg, 1), 1);
    EXPECT_EQ(zqe_appl_cfg.afh_first, 12);
    rmdir(p.c_str());
}

TEST_F(Cfg, AfhValuesThatDoNotParseAreRefused) {
    struct {
        const char* value;
        int result;
        UINT8 stored;
        const char* log;
    } cases[] = {
        {"abc", -1, 255, "vmk_cfg_ahf_first(): value >abc< is not a decimal number"},
        {"", -1, 255, "vmk_cfg_ahf_first(): value >< is not a decimal number"},
        {"12x", -1, 255, "vmk_cfg_ahf_first(): value >12x< is not a decimal number"},
        {"0x10", -1, 255, "is not a decimal number"},
        {" 12", 1, 12, nullptr},
        {"12 ", 1, 12, nullptr},
        {"0", 1, 0, nullptr},
        {"78", 1, 78, nullptr},
        {"79", -1, 255, "vmk_cfg_ahf_first(): unsupported value 79"},
        {"-1", -1, 255, "vmk_cfg_ahf_first(): unsupported value -1"},
        {"99999999999999999999", -1, 255, "unsupported value"},
    };
    for (auto& c : cases) {
        zqe_appl_cfg.afh_first = 255;
        gki_test::LogCapture log;
        EXPECT_EQ(vmk_cfg_afh_first(2, "bt.afh_first", c.value), c.result) << c.value;
        EXPECT_EQ(zqe_appl_cfg.afh_first, c.stored) << c.value;
        if (c.log) {
            EXPECT_TRUE(log.has(c.log)) << c.value;
        }
    }
}

TEST_F(Cfg, BootConfSecondFileAndKeepEntries) {
    write(VMK_CFG_BOOT_FILE_ALT, "bt.afh_first=12\nbt.trace=TRC_BTM:5\n");
    EXPECT_EQ(vmk_cfg_set_boot_conf(&zqe_appl_cfg, 0), 1);
    EXPECT_EQ(zqe_appl_cfg.afh_first, 12);
    ASSERT_NE(zqe_appl_cfg.p_conf_params, nullptr);  // kept for the stack task's trace step
    EXPECT_EQ(zqe_appl_cfg.p_conf_params[1].opt_idx, 4u);
    GKI_os_free(zqe_appl_cfg.p_conf_params);
    zqe_appl_cfg.p_conf_params = nullptr;
    // an empty first file is not followed by the second
    write(VMK_CFG_BOOT_FILE, "# nothing\n");
    EXPECT_EQ(vmk_cfg_set_boot_conf(&zqe_appl_cfg, 0), 0);
    EXPECT_EQ(zqe_appl_cfg.p_conf_params, nullptr);
    // no file at all
    unlink((gki_test::root() + VMK_CFG_BOOT_FILE).c_str());
    unlink((gki_test::root() + VMK_CFG_BOOT_FILE_ALT).c_str());
    EXPECT_EQ(vmk_cfg_set_boot_conf(&zqe_appl_cfg, 0), -1);
    EXPECT_EQ(zqe_appl_cfg.p_conf_params, nullptr);
}

TEST_F(Cfg, BtsnoopHandlerResults) {
    int r = vmk_cfg_btsnoop(1, "bt.btsnoop", "enable");
    EXPECT_TRUE(r == 1 || r == -1);
    EXPECT_EQ(r == 1, DispBtSnoopIsOpen() == 1);
    EXPECT_EQ(vmk_cfg_btsnoop(1, "bt.btsnoop", "maybe"), -1);
    EXPECT_EQ(vmk_cfg_btsnoop(1, "bt.btsnoop", "disable"), r);
}

// ---- Device ID ----

TEST_F(Cfg, DidSections) {
    std::string f =
        "# Device ID\n"
        "[DID]\n"
        "recordNumber = 1\n"
        "primaryRecord = TRUE\n"
        "vendorId = 0x1234\n"
        "productId = 0x0010\n"
        "version = 0x0101\n"
        "serviceDescription = \"phone\"   # quoted\n"
        "[DID]\n"
        "recordNumber = 2\n"
        "bogus = 7\n"
        "[DID]\n"
        "recordNumber = 3\n"
        "vendorIdSource = 2\n";
    write(VMK_CFG_DID_FILE, f);
    ASSERT_EQ(btapp_conf_read_did_section(VMK_CFG_DID_FILE, 1), 1);
    EXPECT_STREQ(did_conf_pairs[0].value, "1");
    EXPECT_STREQ(did_conf_pairs[3].value, "0x1234");
    EXPECT_STREQ(did_conf_pairs[8].value, "phone");
    gki_test::LogCapture log;
    for (auto& p : did_conf_pairs) p.value[0] = 0;
    EXPECT_EQ(btapp_conf_read_did_section(VMK_CFG_DID_FILE, 2), 0);
    EXPECT_TRUE(log.has("Attribute bogus does not belong to [DID] configuration"));
    for (auto& p : did_conf_pairs) p.value[0] = 0;
    ASSERT_EQ(btapp_conf_read_did_section(VMK_CFG_DID_FILE, 3), 1);
    EXPECT_STREQ(did_conf_pairs[4].value, "2");
    EXPECT_TRUE(log.has("Read [DID] configuration #3 from lines 12 to 14 in file /etc/bluetooth/did.conf"));
    EXPECT_EQ(btapp_conf_read_did_section(VMK_CFG_DID_FILE, 4), 0);
    EXPECT_TRUE(log.has("[DID] configuration not found in file /etc/bluetooth/did.conf"));
}

TEST_F(Cfg, DidRecordsBuiltAndRejected) {
    std::string f =
        "[DID]\nrecordNumber 1\nprimaryRecord TRUE\nvendorId 0x1234\nproductId 0x10\nversion 0x0101\n"
        "[DID]\nproductId 5\n"
        "[DID]\nrecordNumber 4\n";
    write(VMK_CFG_DID_FILE, f);
    gki_test::LogCapture log;
    btapp_conf_set_local_did();
    EXPECT_TRUE(log.has(
        "[1] primary_record=1 vendor_id=0x1234 vendor_id_source=0x0001 product_id=0x0010 version=0x0101"));
    EXPECT_TRUE(log.has("[2] Unknown recordNumber"));
    EXPECT_TRUE(log.has("DID record #3 not set"));
    EXPECT_TRUE(log.has("recordNumber:4"));
    write(VMK_CFG_DID_FILE,
          "[DID]\nrecordNumber 2\nvendorIdSource 3\n[DID]\nrecordNumber 3\nprimaryRecord 0\n");
    btapp_conf_set_local_did();
    EXPECT_TRUE(log.has("DID record #1 not set"));
    EXPECT_TRUE(log.has("vendorIdSource:3"));
    char want[128];
    snprintf(want, sizeof want, "[2] primary_record=0 vendor_id=0x%04X vendor_id_source=0x0001",
             VMK_MAKER_COMPANY_ID);
    EXPECT_TRUE(log.has(want));
}

}  // namespace
