/*
 * Provides both sample entry readers without decoding: they consume the entry's content and return
 * a default UnknownEntry.
 */
#include "isoboxer/readers_pvt.hpp"

namespace isoboxer {

Result<SampleEntry> read_video_entry(BoxReader& entry) {
    VTRY_VOID(skip_bytes(entry, entry.bytes_left()));
    return SampleEntry{UnknownEntry{}};
}

Result<SampleEntry> read_audio_entry(BoxReader& entry) {
    VTRY_VOID(skip_bytes(entry, entry.bytes_left()));
    return SampleEntry{UnknownEntry{}};
}

}  // namespace isoboxer
