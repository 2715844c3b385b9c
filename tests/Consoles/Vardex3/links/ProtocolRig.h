/*
 * Wires a real parser and transceiver to a handler that writes down what it is told. Bytes given
 * to Take pass through Receive into the parser, and what the parser completes ends as text in the
 * handler's calls; Next goes the other way and cuts one packet from the transmit queue.
 * TakeMessages relies on Synchronise having run first, because its numbering continues from the
 * handshake's last packet.
 */
#pragma once
// What the protocol tests share: a handler that records every call as text, packets as byte
// vectors, and a synchronised transmitter.
#include "links/BufferedVardexParamTransceiver.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

struct RecordingHandler : VardexParamHandler
{
    std::vector<std::string> calls;
    void Add(char const* format, unsigned long a = 0, unsigned long b = 0)
    {
        char text[96];
        std::snprintf(text, sizeof text, format, a, b);
        calls.emplace_back(text);
    }
    void BeginTransaction() override { Add("b"); }
    void BeginMutedTransaction() override { Add("B"); }
    void EndTransaction() override { Add("e"); }
    void SendAllParams() override { Add("a"); }
    void SetOneByteParam(unsigned long id, unsigned char v) override { Add("i %08lX %lu", id, v); }
    void SetOneByteParamRow(unsigned long id, unsigned char n, unsigned char const* v) override
    {
        Add("I %08lX n=%lu", id, n);
        for (int k = 0; k < n; ++k)
            Add(" %lu", v[k]);
    }
    void SetFourByteParam(unsigned long id, unsigned long v) override { Add("f %08lX %08lX", id, v); }
    void SetFourByteParamRow(unsigned long id, unsigned char n, unsigned long const* v) override
    {
        Add("F %08lX n=%lu", id, n);
        for (int k = 0; k < n; ++k)
            Add(" %08lX", v[k]);
    }
    // Bypasses Add, whose 96-byte buffer would cut a debug text of up to 255 bytes and whose
    // format would interpret a percent sign in it.
    void DebugMsg(char const* text) override { calls.push_back(std::string("d ") + text); }
    void SetEffectsCount(float count, unsigned char v) override
    {
        // A count from random bytes may be any float: printed whole, never converted to an integer.
        char text[96];
        std::snprintf(text, sizeof text, "# %.0f %u", std::trunc(double(count) * 1000), unsigned(v));
        calls.emplace_back(text);
    }
};

template <class T = VardexParamTransceiver> struct Endpoint
{
    // Declared before owner so that it is destroyed after the transceiver, whose parser holds a
    // pointer to it.
    RecordingHandler handler;
    T* tx = nullptr;
    std::unique_ptr<T> owner;
    Endpoint()
    {
        std::unique_ptr<MsgParser> parser = std::make_unique<VardexParamMsgParser>(&handler);
        owner = std::make_unique<T>(parser);
        tx = owner.get();
    }
    Bytes Next()
    {
        unsigned char room[FWMsgTransceiver::kPacketRoom];
        int count = 0;
        tx->Transmit(room, count);
        return Bytes(room, room + count);
    }
    bool Take(Bytes const& packet) { return tx->Receive(packet.data(), static_cast<int>(packet.size())); }
    // Drives the handshake as a peer at state 0, 1, 2 would (sequence numbers 1, 2, ...).
    void Synchronise()
    {
        Take({0, 1, 0, 0});
        Take({1, 2, 0, 0});
    }
    uint8_t peerSeq = 2;
    bool TakeMessages(Bytes const& msg)
    {
        Bytes packet{2, ++peerSeq};
        packet.insert(packet.end(), msg.begin(), msg.end());
        // A packet's length has to be a multiple of 4. A 9-byte message makes 11 with the header,
        // so one zero follows, which the parser skips between messages.
        while (packet.size() % 4 != 0)
            packet.push_back(0);
        return Take(packet);
    }
};
