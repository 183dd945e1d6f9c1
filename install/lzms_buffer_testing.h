// What the tests and benchmarks change in the whole-buffer LZMS decode, and nothing else calls.
#pragma once

// The number of threads the blocks are decoded on (never more than there are blocks);
// 0 gives back the decoder's own choice, min(hardware threads, 8). With 1 the calling
// thread decodes every block itself.
void setDecodeThreadsForTests(unsigned threads);
