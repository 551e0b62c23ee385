// The run command's options as a fuzzer hands them: the input's lines are
// the arguments. Aborts when a promise of the parser breaks.
#pragma once

#include <cstddef>
#include <cstdint>

int FuzzHostOptions(const std::uint8_t* data, std::size_t size);
