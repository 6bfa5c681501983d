/*
 * Decodes the video stream of a file into RGBA images, one for each call of next, using FFmpeg.
 * State owns the demuxer, the decoder, a reused frame and packet, and the pixel converter; open
 * fills it in the order FFmpeg needs and next drives it. Packets go from the file to the decoder,
 * decoded frames go through convert, and the caller gets an image with its own pixels. The end of
 * the stream is an empty optional, and faults are text that starts with the path.
 */
#include "vantorix_tools/video_frames.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <fmt/format.h>

namespace vantorix_tools {

namespace {

std::string av_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

struct FormatCloser {
    // FFmpeg's closing call takes the address of the pointer and sets it to null; here that is the
    // parameter, a local copy, which suits unique_ptr. The codec, frame and packet deleters work
    // the same way.
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFreer {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScaleFreer {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

}  // namespace

struct VideoFrames::State {
    std::string path;
    std::unique_ptr<AVFormatContext, FormatCloser> format;
    std::unique_ptr<AVCodecContext, CodecFreer> codec;
    std::unique_ptr<AVFrame, FrameFreer> frame{av_frame_alloc()};
    std::unique_ptr<AVPacket, PacketFreer> packet{av_packet_alloc()};
    std::unique_ptr<SwsContext, ScaleFreer> scale;
    int stream = -1;
    // Set once the file has no more packets and the decoder has been told so; next then stops
    // reading the file.
    bool draining = false;

    std::string fault(std::string_view what, int code) const {
        return fmt::format("{}: {}: {}", path, what, av_text(code));
    }

    vbase::Result<Image, std::string> convert() {
        const AVFrame& f = *frame;
        // Checked for each frame, since a stream can change size midway, and before the size is
        // used for an allocation.
        if (f.width <= 0 || f.height <= 0 || f.width > int(kMaxImageSide) || f.height > int(kMaxImageSide))
            return vbase::err(fmt::format("{}: a frame of {} x {}", path, f.width, f.height));
        // sws_getCachedContext returns the old context if it still fits, or frees it and makes a
        // new one. Ownership is therefore released first; otherwise reset would free the old
        // context a second time. Source and target sizes are equal, so the pixel format is
        // converted without scaling.
        scale.reset(sws_getCachedContext(scale.release(), f.width, f.height, static_cast<AVPixelFormat>(f.format),
                                         f.width, f.height, AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr, nullptr));
        if (!scale) return vbase::err(fmt::format("{}: no conversion of its pixel format to RGBA", path));
        Image image;
        image.width = static_cast<std::uint32_t>(f.width);
        image.height = static_cast<std::uint32_t>(f.height);
        image.rgba.resize(std::size_t{image.width} * image.height * 4);
        // RGBA is a packed format, so the first plane holds everything and the others stay empty.
        // Its stride is four bytes a pixel without padding, as Image requires, whereas the
        // decoder's rows may be padded.
        std::uint8_t* planes[4] = {image.rgba.data(), nullptr, nullptr, nullptr};
        int strides[4] = {int(image.width) * 4, 0, 0, 0};
        sws_scale(scale.get(), f.data, f.linesize, 0, f.height, planes, strides);
        return image;
    }
};

VideoFrames::VideoFrames(std::unique_ptr<State> state) : state_(std::move(state)) {}
VideoFrames::VideoFrames(VideoFrames&&) noexcept = default;
VideoFrames& VideoFrames::operator=(VideoFrames&&) noexcept = default;
// Defaulted here, where State is complete, as unique_ptr needs the full type to destroy it.
VideoFrames::~VideoFrames() = default;

vbase::Result<VideoFrames, std::string> VideoFrames::open(const std::string& path) {
    auto state = std::make_unique<State>();
    state->path = path;
    if (!state->frame || !state->packet) return vbase::err(path + ": out of memory");
    AVFormatContext* format = nullptr;
    if (const int rc = avformat_open_input(&format, path.c_str(), nullptr, nullptr); rc < 0)
        return vbase::err(state->fault("cannot be opened", rc));
    // Owned from here on, so each later return closes the file. A failed avformat_open_input frees
    // its context itself and leaves nothing to own.
    state->format.reset(format);
    if (const int rc = avformat_find_stream_info(format, nullptr); rc < 0)
        return vbase::err(state->fault("no stream information", rc));
    const AVCodec* decoder = nullptr;
    state->stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    // A negative stream index is also FFmpeg's error code, which is why it goes into the message.
    if (state->stream < 0 || !decoder) return vbase::err(state->fault("no video stream to decode", state->stream));
    state->codec.reset(avcodec_alloc_context3(decoder));
    if (!state->codec) return vbase::err(path + ": out of memory");
    // The stream's parameters must be in the context before avcodec_open2, because many decoders
    // need its size and extra data to start.
    if (const int rc = avcodec_parameters_to_context(state->codec.get(), format->streams[state->stream]->codecpar);
        rc < 0)
        return vbase::err(state->fault("unusable codec parameters", rc));
    if (const int rc = avcodec_open2(state->codec.get(), decoder, nullptr); rc < 0)
        return vbase::err(state->fault("the decoder does not open", rc));
    return VideoFrames(std::move(state));
}

vbase::Result<std::optional<Image>, std::string> VideoFrames::next() {
    State& s = *state_;
    for (;;) {
        // Frames are asked for before packets are sent, because one packet can yield no frame or
        // several. Once the decoder answers EAGAIN here, it is ready to accept a packet.
        const int received = avcodec_receive_frame(s.codec.get(), s.frame.get());
        if (received == 0) {
            auto image = s.convert();
            // The image already has its own copy of the pixels, so the frame is released before
            // the result is checked, on success and failure alike.
            av_frame_unref(s.frame.get());
            if (!image) return vbase::err(image.error());
            return std::optional<Image>(std::move(image).value());
        }
        if (received == AVERROR_EOF) return std::optional<Image>();
        if (received != AVERROR(EAGAIN)) return vbase::err(s.fault("decoding failed", received));
        // After the end was signalled there is nothing left to feed, so a request for more input
        // also counts as the end.
        if (s.draining) return std::optional<Image>();
        // The decoder wants input: the next packet of the stream, or the end.
        for (;;) {
            const int read = av_read_frame(s.format.get(), s.packet.get());
            if (read == AVERROR_EOF) {
                s.draining = true;
                // A null packet makes the decoder hand out the frames it still holds back, which
                // the outer loop then collects. AVERROR_EOF means it was already flushed and is no
                // fault.
                if (const int rc = avcodec_send_packet(s.codec.get(), nullptr); rc < 0 && rc != AVERROR_EOF)
                    return vbase::err(s.fault("decoding failed", rc));
                break;
            }
            if (read < 0) return vbase::err(s.fault("reading failed", read));
            const bool ours = s.packet->stream_index == s.stream;
            const int sent = ours ? avcodec_send_packet(s.codec.get(), s.packet.get()) : 0;
            // Released before the error check so that no path keeps the packet's data. Packets of
            // other streams, such as audio, are dropped here and the inner loop reads on until one
            // for the decoder has been sent.
            av_packet_unref(s.packet.get());
            if (sent < 0) return vbase::err(s.fault("decoding failed", sent));
            if (ours) break;
        }
    }
}

}  // namespace vantorix_tools
