// Framework client: the printing client's subsystem (PR, 8). Commands are built from step
// words in the daemon's flat encoding (little-endian u32 integers, u32-length-prefixed byte
// arrays and terminated strings, optional parameter blocks behind a u32 presence word); its
// events are decoded into named fields, matched like the device manager's signals. The
// capability event is a flattened set of records whose pointer-sized words travel as 32-bit
// presence words; decode_caps walks it and refuses any length that runs past the message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dm.h"
#include "fwc.h"

namespace fwc::pr {

constexpr uint16_t kSubPr = 8;

// Record sizes on the wire.
constexpr size_t kEventRecord = 212;
constexpr size_t kBipCapsRecord = 48;
constexpr size_t kImageFormat = 24;
constexpr size_t kAttachFormat = 32;
constexpr size_t kBppAttrRecord = 452;
constexpr size_t kListNode = 8;
constexpr size_t kBipParams = 24;
constexpr size_t kBppParams = 52;

// The command id of a "pr-..." step, 0 for none.
uint16_t command_of_step(const std::string& step);
// Builds a command's payload from the words after the connection name; false with err.
bool encode(const std::string& step, const std::vector<std::string>& args, uint16_t* id, Bytes* payload,
            std::string* err);

const char* event_name(uint16_t id);  // "JOB_STATUS_EVT", ... or nullptr
// "JOB_STATUS_EVT", "VMKIF_PR_JOB_STATUS_EVT" or the id; -1
int event_by_name(const std::string& name);
// An event as fields (dm::Signal's form). False when id is no printing event. A payload too
// short for its layout gets "short", bytes after it "extra"; a malformed capability message
// gets "bad" (the reason) after what decoded before the fault.
bool decode(uint16_t id, const Bytes& payload, dm::Signal* out);

// The capability message, decoded.
struct ImageFormat {
    uint32_t size = 0;
    uint16_t w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    std::string encoding;
    uint8_t transform = 0;
};
struct AttachFormat {
    std::string content_type, charset;
};
struct Text {
    bool present = false;  // length 0 means none
    std::string text;      // up to the terminator
    uint32_t len = 0;      // the length prefix: text and terminator
};
struct Caps {
    uint32_t services = 0, bpp_formats = 0, opp_formats = 0;
    uint16_t bip_features = 0;
    bool has_bip = false, has_bpp = false;
    // imaging
    ImageFormat preferred;
    uint8_t filter[4] = {}, elements = 0, dpof[4] = {}, sets = 0, stamp = 0, trimming = 0;
    std::vector<ImageFormat> image_formats;
    std::vector<AttachFormat> attach_formats;
    // printing
    uint8_t status = 0;
    uint16_t bpp_status = 0;
    uint32_t max_copies = 0, max_numup = 0, queued = 0, width = 0, height = 0, num_media = 0;
    uint32_t media_mask[2] = {};
    uint8_t repertoires[16] = {};
    uint16_t loaded_type[8] = {};
    uint16_t state = 0, reason = 0, sides = 0, quality = 0, orientation = 0;
    uint8_t color = 0, enhanced = 0;
    bool list_head[3] = {};  // document formats, media sizes, image formats
    Text loaded_size[8], name, location;
    std::vector<Text> lists[3];
    int cut_at = -1;     // the first list whose head is set but that the message does not hold
    size_t longest = 0;  // the longest text decoded
    size_t texts = 0;    // texts decoded (strings and list entries)
};
// False with err (the offset and what ran past the message or was malformed); what decoded
// before stays in out.
bool decode_caps(const Bytes& p, Caps* out, std::string* err);

}  // namespace fwc::pr
