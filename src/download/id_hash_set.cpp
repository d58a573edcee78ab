#include "download/id_hash_set.h"

std::uint64_t IdHashSet::hashOf(QByteArrayView id)
{
    // FNV-1a, then a full avalanche so that every bit of the slot index
    // depends on every byte.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : id) {
        hash ^= std::uint8_t(c);
        hash *= 0x100000001b3ull;
    }
    hash ^= hash >> 30;
    hash *= 0xbf58476d1ce4e5b9ull;
    hash ^= hash >> 27;
    hash *= 0x94d049bb133111ebull;
    hash ^= hash >> 31;
    return hash == 0 ? 1 : hash; // 0 marks an empty slot
}

std::size_t IdHashSet::slotOf(std::uint64_t hash) const
{
    // The hash scaled to the table, which need not be a power of two.
    return std::size_t((unsigned __int128)hash * m_slots.size() >> 64);
}

void IdHashSet::reserve(std::size_t count)
{
    // Filled to at most four fifths, where linear probing stays short.
    const std::size_t wanted = count + count / 4 + 16;
    if (wanted <= m_slots.size())
        return;
    std::vector<std::uint64_t> old(wanted, 0);
    old.swap(m_slots);
    m_count = 0;
    for (const std::uint64_t hash : old) {
        if (hash != 0)
            insertHash(hash);
    }
}

bool IdHashSet::insertHash(std::uint64_t hash)
{
    std::size_t slot = slotOf(hash);
    while (m_slots[slot] != 0) {
        if (m_slots[slot] == hash)
            return false;
        if (++slot == m_slots.size())
            slot = 0;
    }
    m_slots[slot] = hash;
    ++m_count;
    return true;
}

bool IdHashSet::insert(QByteArrayView id)
{
    if ((m_count + 1) * 5 > m_slots.size() * 4)
        reserve((m_count + 1) * 2);
    return insertHash(hashOf(id));
}

bool IdHashSet::contains(QByteArrayView id) const
{
    if (m_slots.empty())
        return false;
    const std::uint64_t hash = hashOf(id);
    for (std::size_t slot = slotOf(hash); m_slots[slot] != 0;) {
        if (m_slots[slot] == hash)
            return true;
        if (++slot == m_slots.size())
            slot = 0;
    }
    return false;
}

void IdHashSet::insertHashes(const std::vector<std::uint64_t> &hashes)
{
    reserve(m_count + hashes.size());
    constexpr std::size_t Ahead = 16;
    for (std::size_t i = 0; i < hashes.size(); ++i) {
        if (i + Ahead < hashes.size())
            __builtin_prefetch(&m_slots[slotOf(hashes[i + Ahead])], 1);
        insertHash(hashes[i]);
    }
}
