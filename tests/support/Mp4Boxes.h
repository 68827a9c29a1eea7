// The box structure of an MP4 file, read by the tests themselves rather than by libavformat,
// so that a fault in the muxer or the demuxer cannot hide a fault in the file's layout.
#ifndef FRAMEWRITER_TESTS_SUPPORT_MP4BOXES_H
#define FRAMEWRITER_TESTS_SUPPORT_MP4BOXES_H

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct Box {
    std::string type;          // four characters, "moov", "moof", ...
    std::uint64_t offset = 0;  // of the box header, bytes from the start of the file
    std::uint64_t size = 0;    // header included
    std::uint64_t End() const { return offset + size; }
};

// The top-level boxes of `bytes`, in file order. A box that runs past the end of the data (a
// cut-off file) is listed with the size its header claims; the walk stops after it.
std::vector<Box> TopLevelBoxes(const std::vector<std::uint8_t>& bytes);

// The boxes directly inside the box `parent` of `bytes` (after its header), in file order, as
// TopLevelBoxes lists them.
std::vector<Box> BoxesInside(const std::vector<std::uint8_t>& bytes, const Box& parent);

// The number of samples described by the `moof` box `fragment` of `bytes`: the sum of the
// sample counts of all its track runs (moof/traf/trun).
std::uint32_t FragmentSampleCount(const std::vector<std::uint8_t>& bytes, const Box& fragment);

// The frames of the whole fragments of a fragmented file (each moof followed by an mdat that
// `bytes` holds whole): those that a completion keeps.
int FramesOfWholeFragments(const std::vector<std::uint8_t>& bytes);

// The codec's configuration in the first sample entry of the first track of the file's first
// top-level index (moov/trak/mdia/minf/stbl/stsd): the entry's type ("avc1", "hvc1", "av01",
// "vp09") and its configuration box (avcC, hvcC, av1C or vpcC), header included. Both empty
// when the file has no such entry or box.
struct CodecConfiguration {
    std::string entryType;
    std::vector<std::uint8_t> box;
};
CodecConfiguration FirstCodecConfiguration(const std::vector<std::uint8_t>& bytes);

// The type names of `boxes`, in order, for messages: "ftyp moov moof mdat ...".
std::string BoxTypes(const std::vector<Box>& boxes);

std::vector<std::uint8_t> ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace testsupport

#endif  // FRAMEWRITER_TESTS_SUPPORT_MP4BOXES_H
