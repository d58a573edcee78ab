#include "download/parse_arena.h"

#include <cstdlib>

#include <malloc.h>

namespace {

// How many allocations go by between two looks at the clock, which costs a
// system call; the generation is looked at every time.
constexpr unsigned ClockEvery = 256;

} // namespace

ParseArena::ParseArena(const ParseLimits &limits)
    : m_limits(limits)
{
    m_head.prev = m_head.next = &m_head;
    m_head.size = 0;
}

ParseArena::~ParseArena()
{
    releaseAll();
    std::free(m_chunk);
}

void ParseArena::releaseAll()
{
    for (Block *block = m_head.next; block != &m_head;) {
        Block *next = block->next;
        std::free(block);
        block = next;
    }
    m_head.prev = m_head.next = &m_head;
    m_used = 0;
    m_chunkUsed = 0;
}

void *ParseArena::fromChunk(size_t size)
{
    constexpr size_t Align = alignof(std::max_align_t);
    const size_t rounded = (size + Align - 1) / Align * Align;
    if (rounded > ChunkBytes - m_chunkUsed)
        return nullptr;
    if (!m_chunk) {
        m_chunk = static_cast<char *>(std::malloc(ChunkBytes));
        if (!m_chunk)
            return nullptr;
    }
    void *block = m_chunk + m_chunkUsed;
    m_chunkUsed += rounded;
    // Counted once, and still counted once freed: the chunk's memory is
    // taken until the parse ends.
    m_used += rounded;
    return block;
}

bool ParseArena::overTime()
{
    timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    const auto spent = std::chrono::seconds(now.tv_sec - m_cpuStart.tv_sec)
        + std::chrono::nanoseconds(now.tv_nsec - m_cpuStart.tv_nsec);
    return spent > m_limits.maxCpu;
}

void ParseArena::refuse(Refusal why)
{
    m_refusal = why;
    std::longjmp(m_escape, 1);
}

void *ParseArena::allocate(void *arena, size_t size)
{
    auto *self = static_cast<ParseArena *>(arena);
    if (self->m_running) {
        if (self->m_limits.generation
            && self->m_limits.generation->load(std::memory_order_relaxed) != self->m_limits.ownGeneration)
            self->refuse(Refusal::Cancelled);
        if (size > self->m_limits.maxBytes || self->m_used + sizeof(Block) + size > self->m_limits.maxBytes)
            self->refuse(Refusal::TooLarge);
        if (++self->m_sinceClock >= ClockEvery) {
            self->m_sinceClock = 0;
            if (self->overTime())
                self->refuse(Refusal::TooSlow);
        }
    }
    if (void *block = self->fromChunk(size))
        return block;
    auto *block = static_cast<Block *>(std::malloc(sizeof(Block) + size));
    if (!block) {
        if (self->m_running)
            self->refuse(Refusal::TooLarge);
        std::abort(); // gumbo cannot take a null block, nor an exception
    }
    // What the heap really gives, so the budget is the memory it costs.
    block->size = ::malloc_usable_size(block);
    block->prev = self->m_head.prev;
    block->next = &self->m_head;
    self->m_head.prev->next = block;
    self->m_head.prev = block;
    self->m_used += block->size;
    return block + 1;
}

void ParseArena::deallocate(void *arena, void *pointer)
{
    auto *self = static_cast<ParseArena *>(arena);
    if (!pointer || self->inChunk(pointer))
        return;
    Block *block = static_cast<Block *>(pointer) - 1;
    block->prev->next = block->next;
    block->next->prev = block->prev;
    self->m_used -= block->size;
    std::free(block);
}
