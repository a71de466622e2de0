#include "common/native_error.hpp"

namespace vorn {

Failure<NativeError> refusal(std::string_view text) { return Failure{NativeError{std::string(text)}}; }

}  // namespace vorn
