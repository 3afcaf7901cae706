// Two daemons on one air, each driven by its own framework client through the tunnel:
// device search, names and the peer's services as the framework hears them.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "vmkd_two_air.h"

using namespace vmkd_air;

namespace {

class DmAir : public TwoDaemonsOnAir {
  protected:
    // runs the framework client in d's root; the steps' output in *out
    int client(Daemon& d, const std::vector<std::string>& steps, std::string* out) {
        std::vector<std::string> argv = {FWC_BIN, "-t", "30000", "connect dm", "register dm DTUN"};
        argv.insert(argv.end(), steps.begin(), steps.end());
        return e2e::run(d.root, argv, out);
    }
    static std::vector<std::string> sig_lines(const std::string& out) {
        std::vector<std::string> v;
        std::istringstream in(out);
        for (std::string l; std::getline(in, l);)
            if (l.find("  sig ") != std::string::npos) v.push_back(l);
        return v;
    }
    void make_discoverable(Daemon& d, const std::string& name) {
        std::string out;
        ASSERT_EQ(0, client(d, {"dm-name dm " + name, "dm-mode dm discoverable"}, &out)) << out;
    }
};

TEST_F(DmAir, DiscoveryReportsEachDeviceOnceWithItsNameThenFinishes) {
    start("672:64:8:1");
    make_discoverable(b, "Bee Phone");
    std::string out;
    // what the waits do not take stays queued and is printed as unread, in arrival order; a
    // second report of the device fails the last step
    ASSERT_EQ(0, client(a,
                        {"dm-discover dm", "dm-wait dm DISCOVERY_COMPLETE timeout=60000",
                         std::string("dm-wait dm DEVICE_FOUND addr=") + vmkd_air::kB,
                         "dm-no-signal dm DEVICE_FOUND 500"},
                        &out))
        << out << a.proc->output();
    std::vector<std::string> order;
    int found_b = 0, names_b = 0;
    std::istringstream in(out);
    bool unread = false;  // the frame line before the decoded one was printed as unread
    for (std::string l; std::getline(in, l);) {
        if (l.rfind("dm: unread", 0) == 0) unread = true;
        if (l.rfind("dm: rx", 0) == 0) unread = false;
        auto at = l.find("  sig ");
        if (at == std::string::npos) continue;
        std::string name = l.substr(at + 6, l.find('(', at) - at - 6);
        bool of_b = l.find("addr=00:11:22:00:00:0B") != std::string::npos;
        if (name == "DEVICE_FOUND" && of_b) found_b++;
        if (name == "RMT_NAME" && of_b) {
            names_b++;
            EXPECT_NE(std::string::npos, l.find("name=\"Bee Phone\"")) << l;
        }
        if (unread) order.push_back(name);
    }
    EXPECT_EQ(1, found_b) << out;
    EXPECT_GE(names_b, 1) << out;
    ASSERT_FALSE(order.empty()) << out;
    EXPECT_EQ("DISCOVERY_STARTED", order.front()) << out;
    EXPECT_EQ(1, std::count(order.begin(), order.end(), "DISCOVERY_STARTED")) << out;
    // the framework's inquiry went to controller 0
    EXPECT_GE(count(0, "0401"), 1) << "no inquiry on controller 0";
}

TEST_F(DmAir, GetServicesListsThePeersServiceBits) {
    start("672:64:8:1");
    // b offers a serial port (service id 1, UUID 0x1101) and nothing else the table names
    b.send("sdp-add-spp 5 serial");
    ASSERT_TRUE(b.wait_lines("vmkd-test: sdp record 0x", 1));
    std::string out;
    ASSERT_EQ(0, client(a, {std::string("dm-all-services dm ") + kB, "dm-wait dm RMT_SERVICES timeout=60000"},
                        &out))
        << out << a.proc->output();
    auto at = out.find("sig RMT_SERVICES");
    ASSERT_NE(std::string::npos, at) << out;
    std::string l = out.substr(at, out.find('\n', at) - at);
    EXPECT_NE(std::string::npos, l.find("success=1")) << l;
    auto s = l.find("services=0x");
    ASSERT_NE(std::string::npos, s) << l;
    unsigned long services = std::stoul(l.substr(s + 9), nullptr, 16);
    EXPECT_TRUE(services & (1u << 1)) << "serial port bit missing: " << l;
    // nothing b does not offer
    EXPECT_FALSE(services & (1u << 5)) << l;
    EXPECT_FALSE(services & (1u << 18)) << l;
}

TEST_F(DmAir, ServicesOfAnUnreachableDeviceFail) {
    start("672:64:8:1");
    std::string out;
    ASSERT_EQ(
        0, client(a, {"dm-all-services dm 00:11:22:00:00:99", "dm-wait dm RMT_SERVICES timeout=60000"}, &out))
        << out << a.proc->output();
    auto at = out.find("sig RMT_SERVICES");
    ASSERT_NE(std::string::npos, at) << out;
    std::string l = out.substr(at, out.find('\n', at) - at);
    EXPECT_NE(std::string::npos, l.find("success=0")) << l;
    auto s = l.find("services=0x");
    ASSERT_NE(std::string::npos, s) << l;
    EXPECT_EQ(0ul, std::stoul(l.substr(s + 9), nullptr, 16)) << l;
}

}  // namespace
