// The emulator's parsers of what a host sends: seam requests (driver records with HCI
// commands and ACL packets inside) and control lines, over two linked controllers.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "amp_emu.h"

namespace {

class NullSink : public ampemu::Sink {
  public:
    void event_frame(int, const std::vector<uint8_t>&) override {}
    void data_frame(int, const std::vector<uint8_t>&) override {}
    void socket_error(int, int) override {}
    void record(const std::string&) override {}
};

}  // namespace

// Input: messages {selector u8, length u8, bytes}; the selector's bit 0 picks the
// controller, bit 1 makes the bytes a control line instead of a seam request.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    NullSink sink;
    ampemu::Emu emu(&sink);
    ampemu::Config c;
    c.up = true;
    c.assoc_pad = 300;
    emu.add(c);
    c.mac[5] = 1;
    emu.add(c);
    uint64_t now = 0;
    size_t i = 0;
    while (i + 2 <= size) {
        uint8_t sel = data[i];
        size_t len = data[i + 1];
        i += 2;
        if (len > size - i) len = size - i;
        int ctl = sel & 1;
        if (sel & 2) {
            emu.control(ctl, std::string((const char*)data + i, len), now);
        } else {
            emu.request(ctl, data + i, len, now);
        }
        i += len;
        now += 100 * (sel >> 2);
        emu.tick(now);
    }
    // Records longer than one length byte allows: the whole input as one request.
    emu.request(0, data, size, now);
    ampemu::Emu::assoc_mac(data, size, c.mac);
    return 0;
}
