#pragma once
// The values of an effect's arbitrary-data parameters, kept as a host keeps them: the host owns
// every default and value handle, and makes, copies, saves, restores and disposes them only
// through the effect's own callbacks. After ParamsSetup each parameter's value is a COPY of the
// default the effect added it with; a duplicated effect gets a COPY of each value; a saved
// project holds FLAT_SIZE bytes written by FLATTEN, and a reopened one gets its values from
// UNFLATTEN. Saving also restores each value once and COMPAREs it with the live one, so a value
// that does not come back through FLATTEN and UNFLATTEN is reported.
#include "fxhostkit/abi/records.hpp"
#include "testhost/param_store.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testhost {

class ArbValues {
public:
    // Runs one ArbitraryCallback command of the effect with the record; the effect's result.
    using Callback = std::function<std::int32_t(fxhostkit::abi::ArbCallbackExtra&)>;

    ArbValues(ParamStore& params, Callback callback) : params_(params), callback_(std::move(callback)) {}
    ArbValues(const ArbValues&) = delete;
    ArbValues& operator=(const ArbValues&) = delete;

    // Takes over the defaults of the arbitrary parameters added so far and gives each its value.
    std::int32_t adopt_defaults();
    // Each value, flattened: the saved project's part of the parameters, by host index.
    using Saved = std::map<std::size_t, std::vector<std::uint8_t>>;
    Saved save();
    // The project opened again: each value disposed and made anew from its saved bytes.
    std::int32_t reopen(const Saved& saved);
    // The values of a duplicate of the effect, copied from this one's; the host owns and
    // disposes them like its own.
    std::vector<fxhostkit::abi::Handle> duplicate();
    // The values of a duplicate that went away, disposed of through the effect.
    void dispose_copies(const std::vector<fxhostkit::abi::Handle>& copies);
    // A new effect's values: each a copy of its default again.
    std::int32_t reset_to_defaults();
    // A value replaced from its text form, as a user's paste: SCAN, then DISPOSE of the old one.
    std::int32_t scan(std::size_t index, const std::string& text);
    // Disposes every handle this host holds (values, duplicates, defaults), as a host does
    // when the effect goes away.
    std::int32_t dispose_all();

    // The indexes of the arbitrary parameters.
    std::vector<std::size_t> indexes() const;
    // What went against the callbacks' contract: failed callbacks, values that do not survive
    // a save, flatten sizes that disagree with what FLATTEN wrote.
    std::vector<std::string> misuse() const { return misuse_; }

private:
    fxhostkit::abi::ArbCallbackExtra extra_for(std::size_t index, std::int32_t which) const;
    std::int32_t run(std::size_t index, fxhostkit::abi::ArbCallbackExtra& extra, const char* what);
    fxhostkit::abi::Handle copy(std::size_t index, fxhostkit::abi::Handle source);
    std::vector<std::uint8_t> flatten(std::size_t index, fxhostkit::abi::Handle value);
    fxhostkit::abi::Handle unflatten(std::size_t index, const std::vector<std::uint8_t>& bytes);
    std::int32_t compare(std::size_t index, fxhostkit::abi::Handle a, fxhostkit::abi::Handle b);
    void dispose(std::size_t index, fxhostkit::abi::Handle handle);
    // Each value of `indexes` disposed and replaced by what `make` gives; 1 at the first it
    // could not make.
    std::int32_t renew(const std::vector<std::size_t>& indexes,
                       const std::function<fxhostkit::abi::Handle(std::size_t)>& make);

    ParamStore& params_;
    Callback callback_;
    std::map<std::size_t, fxhostkit::abi::Handle> defaults_;
    std::vector<std::pair<std::size_t, fxhostkit::abi::Handle>> duplicates_;
    std::vector<std::string> misuse_;
};

}  // namespace testhost
