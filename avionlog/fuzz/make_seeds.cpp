// Writes seed files for the black-box fuzz targets: binary logs over every encoding and
// predictor, two logs back to back, and CSV exports of the same values.
// Usage: avionlog_fuzz_seeds <binary-seed-dir> <reader-seed-dir>
#include "avionlog_test/blackbox_writer.hpp"

#include <filesystem>
#include <fstream>
#include <iostream>

using namespace avionlog_test;

namespace {

void write(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}
std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

LogLayout layout(int variant) {
    // The moduli 7 and 4 in the loop below are the lengths of these two tables and must change
    // with them.
    const int encodings[] = {SignedVB, UnsignedVB, Neg14, Tag8_8SVB, Tag2_3S32, Tag8_4S16, Null};
    const int p_predictors[] = {PNone, Previous, StraightLine, Average2};
    LogLayout l;
    l.p_interval = variant % 2 ? "1/2" : "2/3";
    l.extra = {{"Firmware revision", "Seed 1.0"}, {"acc_1G", "2048"}, {"minthrottle", "1070"}, {"vbatref", "420"},
               {"motorOutput", "48,2047"}};
    l.main = {MainField{"loopIteration", false, PNone, UnsignedVB, Increment, Null},
              MainField{"time", false, PNone, UnsignedVB, StraightLine, SignedVB}};
    const char* names[] = {"gyroADC[0]", "gyroADC[1]", "gyroADC[2]", "accSmooth[0]", "accSmooth[1]", "accSmooth[2]",
                           "motor[0]",   "motor[1]",   "rcCommand[0]", "vbatLatest"};
    // Matched to `names` by position: the last four entries give motor[0] MinThrottle, motor[1]
    // Motor0, rcCommand[0] Around1500 and vbatLatest VBatRef.
    const int i_predictors[] = {PNone, PNone, PNone, PNone, PNone, PNone, MinThrottle, Motor0, Around1500, VBatRef};
    for (int k = 0; k < 10; ++k)
        l.main.push_back(MainField{names[k], true, i_predictors[k], encodings[(k + variant) % 7],
                                   p_predictors[(k + variant) % 4], encodings[(k * 3 + variant) % 7]});
    l.slow = {OtherField{"flightModeFlags", false, PNone, UnsignedVB}};
    l.gps = {OtherField{"GPS_coord[0]", true, HomeCoord, SignedVB}, OtherField{"GPS_coord[1]", true, HomeCoord, SignedVB},
             OtherField{"GPS_time", false, LastMainTime, UnsignedVB}};
    l.home = {OtherField{"GPS_home[0]", true, PNone, SignedVB}, OtherField{"GPS_home[1]", true, PNone, SignedVB}};
    return l;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: avionlog_fuzz_seeds <binary-seed-dir> <reader-seed-dir>\n";
        return 2;
    }
    const std::filesystem::path binary = argv[1], reader = argv[2];
    std::filesystem::create_directories(binary);
    std::filesystem::create_directories(reader);
    std::string two_logs;
    for (int variant = 0; variant < 7; ++variant) {
        BlackboxWriter w(layout(variant));
        std::vector<std::vector<std::int64_t>> rows;
        // The home position goes in before the G frames, whose coordinates are predicted from it.
        w.home({500000000, 100000000});
        for (int f = 0; f < 24; ++f) {
            std::vector<std::int64_t> v = {f, 1000000 + 250 * f};
            // A sawtooth over five frames that also goes negative: variant 1, f = 3, k = 2 gives 3
            // * 3 * 2 - 6 = 12, and f = 5 gives -6.
            for (int k = 0; k < 10; ++k) v.push_back((k + 1) * (f % 5) * (variant + 1) - 3 * k);
            rows.push_back(f % 8 == 0 ? w.intra(v) : w.inter(v));
            // The other kinds are spread between main frames: G after 3, 9, 15 and 21, S after 4,
            // 13 and 22, and one event after 10.
            if (f % 6 == 3) w.gps({500000000 + f, 100000000 - f, 1000000 + 250 * f});
            if (f % 9 == 4) w.slow({static_cast<std::int64_t>(f)});
            if (f == 10) w.event_u(14, {3, 4});
        }
        w.event_log_end();
        const auto log = text(w.bytes());
        // Variants 0 and 1 differ in their P interval, so the joined file changes layout at the
        // second log.
        if (variant < 2) two_logs += log;
        const auto name = "log" + std::to_string(variant);
        write(binary / (name + ".bbl"), log);
        write(reader / (name + ".bbl"), log);
        std::vector<std::string> names;
        for (const auto& f : w.layout().main) names.push_back(f.name);
        write(reader / (name + ".csv"),
              csv_export({{"Product", "Blackbox flight data recorder by seed"}, {"Firmware revision", "Seed 1.0"},
                          {"acc_1G", "2048"}, {"gyro_scale", "0.0000001"}},
                         names, rows));
    }
    write(binary / "two_logs.bbl", two_logs);
    write(reader / "two_logs.bbl", two_logs);
    return 0;
}
