/*
 * Holds the single source for three sets of constants, as macros that apply X to every row.
 * Including code passes its own X, so the same rows become enumerators in one place and lookup
 * tables in another, and the two cannot drift apart. The first column is both the enumerator's
 * value and, less the first number, the row's position, so numbers must run on without gaps. Error
 * ordinals start at 1 because 0 means None, and to_status returns them, so renumbering changes
 * what it reports. The last row also ends in a backslash, so the blank line after it closes the
 * macro and must stay.
 */
#pragma once
// The GPU-filter host's error codes, pixel formats and node properties, one row each:
// (ordinal or key, name, host value or value kind).

#define CUTHOSTKIT_ERRORS(X) \
    X(1, Fail, 0x80000000) \
    X(2, InvalidParms, 0x80000001) \
    X(3, OutOfMemory, 0x80000002) \
    X(4, InvalidCall, 0x80000003) \
    X(5, NotImplemented, 0x80000004) \
    X(6, IDNotValid, 0x80000005) \
    X(7, RenderPending, 0x10000) \
    X(8, RenderedFrameNotFound, 0x10001) \
    X(9, RenderedFrameCanceled, 0x10002) \
    X(10, RenderInvalidPixelFormat, 0x80010000) \
    X(11, RenderCompletionProcNotSet, 0x80010001) \
    X(12, TimeRoundedAudioRate, 0x20000) \
    X(13, CompilerCompileAbort, 0x30001) \
    X(14, CompilerCompileDone, 0x30002) \
    X(15, CompilerOutputFormatAccept, 0x30004) \
    X(16, CompilerOutputFormatDecline, 0x30005) \
    X(17, CompilerRebuildCutList, 0x30006) \
    X(18, CompilerIterateCompiler, 0x30007) \
    X(19, CompilerIterateCompilerDone, 0x30008) \
    X(20, CompilerInternalErrorSilent, 0x30009) \
    X(21, CompilerIterateCompilerCacheable, 0x3000A) \
    X(22, CompilerBadFormatIndex, 0x80030000) \
    X(23, CompilerInternalError, 0x80030001) \
    X(24, CompilerOutOfDiskSpace, 0x80030002) \
    X(25, CompilerBufferFull, 0x80030003) \
    X(26, CompilerErrOther, 0x80030004) \
    X(27, CompilerErrMemory, 0x80030005) \
    X(28, CompilerErrFileNotFound, 0x80030006) \
    X(29, CompilerErrTooManyOpenFiles, 0x80030007) \
    X(30, CompilerErrPermErr, 0x80030008) \
    X(31, CompilerErrOpenErr, 0x80030009) \
    X(32, CompilerErrInvalidDrive, 0x8003000A) \
    X(33, CompilerErrDupFile, 0x8003000B) \
    X(34, CompilerErrIo, 0x8003000C) \
    X(35, CompilerErrInUse, 0x8003000D) \
    X(36, CompilerErrCodecBadInput, 0x8003000E) \
    X(37, ExporterSuspended, 0x8003000F) \
    X(38, ExporterNoMoreFrames, 0x80030010) \
    X(39, FileBufferTooSmall, 0x80040000) \
    X(40, FileNotImportableFileType, 0x80040001) \
    X(41, LegacyInvalidVideoRate, 0x80050000) \
    X(42, PlayModuleAudioInitFailure, 0x80060000) \
    X(43, PlayModuleAudioIllegalPlaySetting, 0x80060001) \
    X(44, PlayModuleAudioNotInitialized, 0x80060002) \
    X(45, PlayModuleAudioNotStarted, 0x80060003) \
    X(46, PlayModuleAudioIllegalAction, 0x80060004) \
    X(47, PlayModuleDeviceControlSuiteIllegalCallSequence, 0x80070000) \
    X(48, MediaAcceleratorSuitePathNotFound, 0x80080000) \
    X(49, MediaAcceleratorSuiteRegisterFailure, 0x80080001) \
    X(50, RepositoryReadFailed, 0x80090000) \
    X(51, RepositoryWriteFailed, 0x80090001) \
    X(52, NotActivated, 0x80090002) \
    X(53, DataNotPresent, 0x80090003) \
    X(54, ServerCommunicationFailed, 0x80090004) \
    X(55, Internal, 0x80090005) \
    X(56, StringNotFound, 0x800A0000) \
    X(57, StringBufferTooSmall, 0x800A0001) \
    X(58, NoKeyframeAfterInTime, 0x800B0000) \
    X(59, NoMoreData, 0xC0000) \
    X(60, InstanceDestroyed, 0x800D0000) \


// Ordinals start at 0 and index the format table directly, so a new format belongs at the end with
// the next number, 78. The third column is the value exchanged with the host. It follows no order,
// which is why it is found by search, and it must be unique, since the first matching row wins and
// a later duplicate would not be reached. Raw, Invalid and Any are ordinary rows: reading their
// values gives a PixelFormat and no failure, so code that needs a real pixel layout has to test
// for them itself.
#define CUTHOSTKIT_PIXEL_FORMATS(X) \
    X(0, Bgra4444_8u, 0x61726762) \
    X(1, Vuya4444_8u, 0x61797576) \
    X(2, Vuya4444_8u709, 0x41595556) \
    X(3, Argb4444_8u, 0x62677261) \
    X(4, Bgrx4444_8u, 0x78726762) \
    X(5, Vuyx4444_8u, 0x78797576) \
    X(6, Vuyx4444_8u709, 0x37787576) \
    X(7, Xrgb4444_8u, 0x62677278) \
    X(8, Bgrp4444_8u, 0x70726762) \
    X(9, Vuyp4444_8u, 0x70797576) \
    X(10, Vuyp4444_8u709, 0x37707576) \
    X(11, Prgb4444_8u, 0x62677270) \
    X(12, Bgra4444_16u, 0x61726742) \
    X(13, Vuya4444_16u, 0x61797556) \
    X(14, Argb4444_16u, 0x62677241) \
    X(15, Bgrx4444_16u, 0x78726742) \
    X(16, Xrgb4444_16u, 0x62677258) \
    X(17, Bgrp4444_16u, 0x70726742) \
    X(18, Prgb4444_16u, 0x62677250) \
    X(19, Bgra4444_32f, 0x61724742) \
    X(20, Vuya4444_32f, 0x61795556) \
    X(21, Vuya4444_32f709, 0x61595576) \
    X(22, Argb4444_32f, 0x62675241) \
    X(23, Bgrx4444_32f, 0x78724742) \
    X(24, Vuyx4444_32f, 0x78795556) \
    X(25, Vuyx4444_32f709, 0x37785556) \
    X(26, Xrgb4444_32f, 0x62675258) \
    X(27, Bgrp4444_32f, 0x70724742) \
    X(28, Vuyp4444_32f, 0x70795556) \
    X(29, Vuyp4444_32f709, 0x37705556) \
    X(30, Prgb4444_32f, 0x62675250) \
    X(31, Rgb444_10u, 0x31424752) \
    X(32, Yuyv422_8u601, 0x32797579) \
    X(33, Yuyv422_8u709, 0x33797579) \
    X(34, Uyvy422_8u601, 0x79767975) \
    X(35, Uyvy422_8u709, 0x37767975) \
    X(36, V210422_10u601, 0x30313276) \
    X(37, V210422_10u709, 0x31313276) \
    X(38, Uyvy422_32f601, 0x79765955) \
    X(39, Uyvy422_32f709, 0x37765955) \
    X(40, Bgra4444_32fLinear, 0x4C614742) \
    X(41, Bgrp4444_32fLinear, 0x4C704742) \
    X(42, Bgrx4444_32fLinear, 0x4C784742) \
    X(43, Argb4444_32fLinear, 0x4C675241) \
    X(44, Prgb4444_32fLinear, 0x4C675250) \
    X(45, Xrgb4444_32fLinear, 0x4C675258) \
    X(46, Rgb444_12uPq709, 0x37515040) \
    X(47, Rgb444_12uPqP3, 0x50515040) \
    X(48, Rgb444_12uPq2020, 0x32515040) \
    X(49, Yuv420Mpeg2FramePicturePlanar8u601, 0x32317679) \
    X(50, Yuv420Mpeg2FieldPicturePlanar8u601, 0x32697679) \
    X(51, Yuv420Mpeg2FramePicturePlanar8u601FullRange, 0x66317679) \
    X(52, Yuv420Mpeg2FieldPicturePlanar8u601FullRange, 0x66697679) \
    X(53, Yuv420Mpeg2FramePicturePlanar8u709, 0x37317679) \
    X(54, Yuv420Mpeg2FieldPicturePlanar8u709, 0x37697679) \
    X(55, Yuv420Mpeg2FramePicturePlanar8u709FullRange, 0x46317679) \
    X(56, Yuv420Mpeg2FieldPicturePlanar8u709FullRange, 0x46697679) \
    X(57, Yuv420Mpeg4FramePicturePlanar8u601, 0x32317659) \
    X(58, Yuv420Mpeg4FieldPicturePlanar8u601, 0x32697659) \
    X(59, Yuv420Mpeg4FramePicturePlanar8u601FullRange, 0x66317659) \
    X(60, Yuv420Mpeg4FieldPicturePlanar8u601FullRange, 0x66697659) \
    X(61, Yuv420Mpeg4FramePicturePlanar8u709, 0x37317659) \
    X(62, Yuv420Mpeg4FieldPicturePlanar8u709, 0x37697659) \
    X(63, Yuv420Mpeg4FramePicturePlanar8u709FullRange, 0x46317659) \
    X(64, Yuv420Mpeg4FieldPicturePlanar8u709FullRange, 0x46697659) \
    X(65, NtscDv25, 0x326E7664) \
    X(66, PalDv25, 0x32707664) \
    X(67, NtscDv50, 0x356E7664) \
    X(68, PalDv50, 0x35707664) \
    X(69, NtscDv100_720p, 0x376E7664) \
    X(70, PalDv100_720p, 0x37707664) \
    X(71, NtscDv100_1080i, 0x316E7664) \
    X(72, PalDv100_1080i, 0x31707664) \
    X(73, Raw, 0x77776172) \
    X(74, Invalid, 0x66646162) \
    X(75, Any, 0x00000000) \
    X(76, GpuBgra4444_32f, 0x41444340) \
    X(77, GpuBgra4444_16f, 0x61444340) \


// Keys start at 2, which kFirstPropertyKey repeats, so the two must change together. The quoted
// name is what get_node_property sends to the host, and it cannot be built from the enumerator:
// ClipSpeed and ClipNodeClipSpeed stand for "MediaNode::ClipSpeed" and "ClipNode::ClipSpeed", and
// StreamIsContinuousTime has a longer host name. The last column must be a PropertyKind enumerator
// and decides how the text is parsed. A kind that is too narrow does not truncate: a number beyond
// 2147483647 under an I32 key comes back as UnparsedText. A changed kind also changes which
// variant alternative callers receive.
#define CUTHOSTKIT_NODE_PROPERTIES(X) \
    X(2, MediaInstanceString, "MediaNode::MediaInstanceString", Text) \
    X(3, ProxyMediaInstanceString, "MediaNode::ProxyMediaInstanceString", Text) \
    X(4, ImplementationID, "MediaNode::ImplementationID", Text) \
    X(5, MediaStreamGroup, "MediaNode::MediaStreamGroup", U64) \
    X(6, MediaStreamLabel, "MediaNode::MediaStreamLabel", Text) \
    X(7, MediaIsDraft, "MediaNode::MediaIsDraft", Bool) \
    X(8, MediaModState, "MediaNode::MediaModState", Bytes) \
    X(9, MediaIsOffline, "MediaNode::MediaIsOffline", Bool) \
    X(10, MediaIsPending, "MediaNode::MediaIsPending", Bool) \
    X(11, MediaCaptioningID, "MediaNode::MediaCaptioningID", Text) \
    X(12, StreamFrameRate, "MediaNode::StreamFrameRate", Time) \
    X(13, StreamAlphaType, "MediaNode::StreamAlphaType", I32) \
    X(14, StreamIgnoreAlpha, "MediaNode::StreamIgnoreAlpha", Bool) \
    X(15, StreamInvertAlpha, "MediaNode::StreamInvertAlpha", Bool) \
    X(16, StreamAlphaMatteColor, "MediaNode::StreamAlphaMatteColor", I32) \
    X(17, StreamRemovePulldown, "MediaNode::StreamRemovePulldown", Bool) \
    X(18, StreamPixelAspectRatioNum, "MediaNode::StreamPixelAspectRatioNum", I32) \
    X(19, StreamFrameWidth, "MediaNode::StreamFrameWidth", I32) \
    X(20, StreamFrameHeight, "MediaNode::StreamFrameHeight", I32) \
    X(21, StreamPixelAspectRatioDen, "MediaNode::StreamPixelAspectRatioDen", I32) \
    X(22, StreamFieldType, "MediaNode::StreamFieldType", I32) \
    X(23, StreamOpaqueData, "MediaNode::StreamOpaqueData", Bytes) \
    X(24, ProxyStreamOpaqueData, "MediaNode::ProxyStreamOpaqueData", Bytes) \
    X(25, StreamPullDownCadence, "MediaNode::StreamPullDownCadence", I32) \
    X(26, StreamFrameVidSubType, "MediaNode::StreamFrameVidSubType", I32) \
    X(27, StreamIsContinuousTime, "MediaNode::kVideoSegmentProperty_Media_StreamIsContinuousTime", Bool) \
    X(28, StreamIsRollCrawl, "MediaNode::StreamIsRollCrawl", Bool) \
    X(29, RollCrawlDuration, "MediaNode::RollCrawlDuration", I32) \
    X(30, ContentStart, "MediaNode::ContentStart", Time) \
    X(31, ContentEnd, "MediaNode::ContentEnd", Time) \
    X(32, StartTimecodeOffset, "MediaNode::StartTimecodeOffset", Time) \
    X(33, ProxyStartTimecodeOffset, "MediaNode::ProxyStartTimecodeOffset", Time) \
    X(34, NestedSequenceHash, "MediaNode::NestedSequenceHash", Text) \
    X(35, SelectedMulticamTrack, "MediaNode::SelectedMulticamTrack", I32) \
    X(36, MulticamCameraOrder, "MediaNode::MulticamCameraOrder", Text) \
    X(37, MulticamCamerasPerPage, "MediaNode::MulticamCamerasPerPage", Text) \
    X(38, MulticamCurrentPage, "MediaNode::MulticamCurrentPage", Text) \
    X(39, SelectedMulticamTrackTimelineID, "MediaNode::SelectedMulticamTrackTimelineID", I32) \
    X(40, NestedSequenceTimelineID, "MediaNode::NestedSequenceTimelineID", I32) \
    X(41, TrackItemIsMuted, "MediaNode::TrackItemIsMuted", Bool) \
    X(42, ClipSpeed, "MediaNode::ClipSpeed", F64) \
    X(43, ClipBackwards, "MediaNode::ClipBackwards", Bool) \
    X(44, StreamFrameBlend, "MediaNode::StreamFrameBlend", Bool) \
    X(45, StreamTimeInterpolationType, "MediaNode::StreamTimeInterpolationType", U32) \
    X(46, ClipScaleToFrameSize, "MediaNode::ClipScaleToFrameSize", Bool) \
    X(47, ClipScaleToFramePolicy, "MediaNode::ClipScaleToFramePolicy", I32) \
    X(48, StreamReverseFieldDominance, "MediaNode::StreamReverseFieldDominance", Bool) \
    X(49, DeinterlaceAlways, "MediaNode::DeinterlaceAlways", Bool) \
    X(50, RemoveFlicker, "MediaNode::RemoveFlicker", Bool) \
    X(51, InterlaceConsecutiveFrames, "MediaNode::InterlaceConsecutiveFrames", Bool) \
    X(52, SequenceColorSpace, "MediaNode::SequenceColorSpace", Text) \
    X(53, StreamColorSpace, "MediaNode::StreamColorSpace", Text) \
    X(54, StreamInputLUTID, "MediaNode::StreamInputLUTID", Text) \
    X(55, ScanlineOffsetToImproveVerticalCentering, "MediaNode::ScanlineOffsetToImproveVerticalCentering", I32) \
    X(56, InPointMediaTimeAsTicks, "MediaNode::InPointMediaTimeAsTicks", I64) \
    X(57, OutPointMediaTimeAsTicks, "MediaNode::OutPointMediaTimeAsTicks", I64) \
    X(58, SequenceFieldType, "MediaNode::SequenceFieldType", I32) \
    X(59, SequenceFrameRate, "MediaNode::SequenceFrameRate", I32) \
    X(60, SequenceWidth, "MediaNode::SequenceWidth", I32) \
    X(61, SequenceHeight, "MediaNode::SequenceHeight", I32) \
    X(62, SequencePixelAspectRatioNum, "MediaNode::SequencePixelAspectRatioNum", I32) \
    X(63, SequencePixelAspectRatioDen, "MediaNode::SequencePixelAspectRatioDen", I32) \
    X(64, ClipNodeClipSpeed, "ClipNode::ClipSpeed", F64) \
    X(65, ClipNodeClipBackwards, "ClipNode::ClipBackwards", Bool) \
    X(66, TimeRemapping, "ClipNode::TimeRemapping", TimeRemapping) \
    X(67, FrameHoldAtTime, "ClipNode::FrameHoldAtTime", Time) \
    X(68, FrameHoldFilters, "ClipNode::FrameHoldFilters", Bool) \
    X(69, GrowingDuration, "ClipNode::GrowingDuration", Time) \
    X(70, FrameHoldDeinterlace, "ClipNode::FrameHoldDeinterlace", Bool) \
    X(71, TrackID, "ClipNode::TrackID", I32) \
    X(72, TrackItemStartAsTicks, "ClipNode::TrackItemStartAsTicks", I64) \
    X(73, TrackItemEndAsTicks, "ClipNode::TrackItemEndAsTicks", I64) \
    X(74, EffectiveTrackItemStartAsTicks, "ClipNode::EffectiveTrackItemStartAsTicks", I64) \
    X(75, EffectiveTrackItemEndAsTicks, "ClipNode::EffectiveTrackItemEndAsTicks", I64) \
    X(76, AllowLinearCompositing, "ClipNode::AllowLinearCompositing", Bool) \
    X(77, HasCaptions, "ClipNode::HasCaptions", Bool) \
    X(78, UntrimmedDuration, "ClipNode::UntrimmedDuration", I64) \
    X(79, ToneMapSettings, "ClipNode::ToneMapSettings", Text) \
    X(80, SelectedTrack, "MulticamNode::SelectedTrack", I32) \
    X(81, CameraOrder, "MulticamNode::CameraOrder", Text) \
    X(82, CamerasPerPage, "MulticamNode::CamerasPerPage", Text) \
    X(83, CurrentPage, "MulticamNode::CurrentPage", Text) \
    X(84, ShowProgram, "MulticamNode::ShowProgram", Bool) \
    X(85, Recording, "MulticamNode::Recording", Bool) \
    X(86, IsNonMultiCam, "MulticamNode::IsNonMultiCam", Bool) \
    X(87, UseTimeRemapping, "MulticamNode::UseTimeRemapping", Bool) \
    X(88, Color, "SolidColorNode::Color", I32) \
    X(89, FilterMatchName, "EffectNode::FilterMatchName", Text) \
    X(90, FilterCategoryName, "EffectNode::FilterCategoryName", Text) \
    X(91, FilterOpaqueData, "EffectNode::FilterOpaqueData", Bytes) \

