/*
 * Builds the bytes of sample entries and of the codec and protection boxes that go inside them.
 * The functions share no state and return finished bytes, so calls nest from the inside out: the
 * result of esds_box(), say, is passed as the children of audio_entry(), whose result goes to
 * single_entry_movie(). Parameters with defaults let a test change one field and leave the rest
 * ordinary.
 */
#pragma once
// Sample entries and codec boxes for the tests.
#include "box_writer.hpp"

namespace isoboxer::testing {

inline Bytes video_entry(const std::string& code, const Bytes& children, std::uint16_t width = 64,
                         std::uint16_t height = 48) {
    Bytes c = zeros(6);
    put_u16(c, 1);
    append(c, zeros(16));
    put_u16(c, width);
    put_u16(c, height);
    append(c, zeros(50));
    append(c, children);
    return box(code, c);
}

inline Bytes audio_entry(const std::string& code, const Bytes& children, std::uint16_t version = 0,
                         std::uint32_t rate_16_16 = 44100u << 16, std::uint16_t channels = 2) {
    Bytes c = zeros(6);
    put_u16(c, 1);
    put_u16(c, version);
    append(c, zeros(6));
    put_u16(c, channels);
    put_u16(c, 16);
    append(c, zeros(4));
    put_u32(c, rate_16_16);
    // Version 1 is the QuickTime form, with four more 32-bit fields between the sample rate and
    // the child boxes.
    if (version == 1) append(c, zeros(16));
    append(c, children);
    return box(code, c);
}

// A descriptor with a one-byte size.
inline Bytes descriptor(std::uint8_t tag, const Bytes& body) {
    // The body must stay below 128 bytes, since bit 7 of a size byte announces another size byte.
    Bytes d{tag, static_cast<std::uint8_t>(body.size())};
    append(d, body);
    return d;
}

inline Bytes decoder_config(std::uint8_t object_type, const Bytes& nested) {
    Bytes body{object_type};
    append(body, Bytes{0x15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    append(body, nested);
    return descriptor(4, body);
}

// flag_fields has to hold the bytes that flags announces, such as two for 0x80.
inline Bytes es_descriptor(const Bytes& nested, std::uint8_t flags = 0, const Bytes& flag_fields = {}) {
    Bytes body{0, 1, flags};
    append(body, flag_fields);
    append(body, nested);
    return descriptor(3, body);
}

// An esds box of an AAC stream: ES descriptor, decoder config, decoder specific info.
inline Bytes esds_box(std::uint8_t object_type = 0x40, const Bytes& dsi = {0x12, 0x10}) {
    // With the defaults tag 5 takes 4 bytes, tag 4 takes 2 + 13 + 4 = 19 and tag 3 takes 2 + 3 +
    // 19 = 24. An empty dsi leaves tag 5 out altogether.
    Bytes nested = dsi.empty() ? Bytes{} : descriptor(5, dsi);
    return full_box("esds", 0, 0, es_descriptor(decoder_config(object_type, nested)));
}

inline Bytes dfla_box(std::size_t streaminfo = 34, std::uint8_t first_header = 0x80) {
    Bytes c{first_header, 0, 0, static_cast<std::uint8_t>(streaminfo)};
    append(c, Bytes(streaminfo, 0x11));
    return full_box("dfLa", 0, 0, c);
}

inline Bytes dops_box(std::uint8_t version = 0, std::uint8_t family = 0, std::uint8_t channels = 2) {
    Bytes c{version, channels};
    put_u16(c, 312);
    put_u32(c, 48000);
    // The output gain is signed, so this is -2.
    put_u16(c, 0xFFFE);
    c.push_back(family);
    if (family != 0) {
        c.push_back(1);
        c.push_back(1);
        for (std::uint8_t i = 0; i < channels; ++i) c.push_back(i);
    }
    return box("dOps", c);
}

inline Bytes sinf_box(const std::string& format, const std::string& scheme = "cenc") {
    Bytes schm;
    put_code(schm, scheme);
    put_u32(schm, 0x10000);
    Bytes tenc = {0, 0, 1, 8};
    append(tenc, Bytes(16, 0xAB));
    Bytes frma;
    put_code(frma, format);
    return box("sinf", {box("frma", frma), full_box("schm", 0, 0, schm),
                        box("schi", {full_box("tenc", 0, 0, tenc)})});
}

// One entry inside a track of the given handler; the movie's first description.
inline Bytes single_entry_movie(const std::string& handler, const Bytes& entry) {
    return moov({trak(1, handler, 1000, stsd(1, entry))});
}

}  // namespace isoboxer::testing
