#include "common/byte_buffer.hpp"

namespace vorn {

template class ByteBuffer<Secrecy::Secret>;
template class ByteBuffer<Secrecy::Public>;

}  // namespace vorn
