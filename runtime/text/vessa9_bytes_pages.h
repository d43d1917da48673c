// Pages of long bytes buffers kept for the next long buffer. The first write
// to a fresh page is a fault in which the system zeroes it, and on a virtual
// machine that costs more than most writes that follow: a cipher's 64 MB
// result spent nearly as long taking its pages as being encrypted. A long
// buffer that goes gives its whole pages to a bounded store instead of back
// to the system, and the next long buffer takes them over its spare room,
// moved by the system rather than copied.
#pragma once

#include <cstddef>
#include <string>

// Buffers of at least this capacity lend and take pages.
constexpr size_t kBytesPagesLeast = size_t{2} << 20;

// Moves the whole pages of buffer's block into the store, within its bound,
// when the block is long; the buffer is about to go or be replaced, and its
// content reads as zero bytes afterwards.
void keepBytesPages(std::string& buffer) noexcept;
// Moves kept pages over the whole pages of buffer's spare room (its block
// past its size), so that writes that fill it meet pages already backed.
void warmBytesSpare(std::string& buffer) noexcept;
// Makes room in buffer for more bytes as an append would, doubling its
// capacity; a long buffer moves to a block warmed from kept pages and keeps
// the old block's pages, where an append would give them back.
void growBytesBuffer(std::string& buffer, size_t more);
// Gives every kept page back to the system, as an idle process does.
void releaseKeptBytesPages() noexcept;
