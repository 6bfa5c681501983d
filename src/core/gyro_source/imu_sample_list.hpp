#pragma once
// The raw IMU samples of a file metadata record. Copies of a list share its samples, which
// never change while they are shared: a change goes through `edit()`, which first gives the
// list samples of its own when another list shares them. So the record that the file
// metadata cache keeps and the copies that loads hand to gyro sources hold a long clip's
// samples (an hour is over a million of them) once, however many of them there are.
#include "motilog/imu_data.hpp"

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <vector>

namespace vantorix_core {

class ImuSampleList {
public:
    using value_type = motilog::IMUData;
    using size_type = std::size_t;
    using const_iterator = std::vector<motilog::IMUData>::const_iterator;
    using iterator = const_iterator;

    ImuSampleList() = default;
    ImuSampleList(std::vector<motilog::IMUData> samples)  // NOLINT: a list of samples is one
        : samples_(std::make_shared<std::vector<motilog::IMUData>>(std::move(samples))) {}
    ImuSampleList(std::initializer_list<motilog::IMUData> samples)
        : ImuSampleList(std::vector<motilog::IMUData>(samples)) {}

    const std::vector<motilog::IMUData>& get() const { return samples_ ? *samples_ : empty_list(); }
    operator const std::vector<motilog::IMUData>&() const { return get(); }  // NOLINT: read as a vector

    bool empty() const { return get().empty(); }
    size_type size() const { return get().size(); }
    const motilog::IMUData& operator[](size_type i) const { return get()[i]; }
    const motilog::IMUData& front() const { return get().front(); }
    const motilog::IMUData& back() const { return get().back(); }
    const motilog::IMUData* data() const { return get().data(); }
    const_iterator begin() const { return get().begin(); }
    const_iterator end() const { return get().end(); }

    // The samples to change, shared with no other list.
    std::vector<motilog::IMUData>& edit() {
        if (!samples_)
            samples_ = std::make_shared<std::vector<motilog::IMUData>>();
        else if (samples_.use_count() > 1)
            samples_ = std::make_shared<std::vector<motilog::IMUData>>(*samples_);
        return *samples_;
    }
    void push_back(const motilog::IMUData& sample) { edit().push_back(sample); }
    void reserve(size_type n) { edit().reserve(n); }
    void resize(size_type n) { edit().resize(n); }
    void clear() { samples_.reset(); }

    // Whether the two share their samples (not merely hold equal ones).
    bool shares_with(const ImuSampleList& other) const { return samples_ && samples_ == other.samples_; }

    friend bool operator==(const ImuSampleList& a, const ImuSampleList& b) { return a.get() == b.get(); }
    friend bool operator==(const ImuSampleList& a, const std::vector<motilog::IMUData>& b) { return a.get() == b; }

private:
    static const std::vector<motilog::IMUData>& empty_list() {
        static const std::vector<motilog::IMUData> none;
        return none;
    }

    std::shared_ptr<std::vector<motilog::IMUData>> samples_;  // none: no samples
};

}  // namespace vantorix_core
