#pragma once
// kr-net: the network protocol, the UDP endpoint, and demo files.
//
//   net/address.hpp        SocketAddress and its text form
//   net/port.hpp           Datagram and DatagramPort, the endpoint as the protocol code sees it
//   net/endpoint.hpp       NetIo: the UDP socket on its I/O thread "kr-net-io"
//   net/clock.hpp          Clock: every "now" of the network code comes through one
//   net/oob.hpp            out-of-band packets (OobMessage), the command words, is_oob and the
//                          decimal rule of challenges (parse_decimal_u32)
//   net/handshake.hpp      the challenge handshake: ClientHandshake, ServerHandshake
//   net/reply_limiter.hpp  ReplyLimiter: the per-IP and global budget of out-of-band replies
//   net/random.hpp         RandomSource: OpenSSL's generator behind a callable
//   net/channel.hpp        NetChannel: sequencing, fragments and reassembly of one peer
//   net/client_packet.hpp  UserCmd and ClientPacket (tag 1), angle_to_wire / angle_from_wire
//   net/command_rules.hpp  a command's duration and view turn, shared by server and client replay
//   net/snapshot.hpp       the snapshot records, the event block and Snapshot (tag 2)
//   net/delta.hpp          SnapshotDelta (tag 3): diff, encode, decode, apply
//   net/wire.hpp           ByteCursor and the wire numbers of weapons and powerups
//   net/demo.hpp           demo files (.krrdm): reading, DemoRecorder, and the userinfo text
//
// Only NetIo touches sockets and threads; the rest is plain code on the main thread.
// Every datagram is either out-of-band (it starts with four 0xFF bytes) or a channel datagram
// whose message starts with its tag byte. Decoders take untrusted bytes: they return an
// EngineError::network naming the record and the fault, never a partial result, and refuse
// what a valid peer never sends (non-finite reals, player slots past 63, fragments out of shape).
#include "net/address.hpp"
#include "net/channel.hpp"
#include "net/client_packet.hpp"
#include "net/clock.hpp"
#include "net/command_rules.hpp"
#include "net/delta.hpp"
#include "net/demo.hpp"
#include "net/endpoint.hpp"
#include "net/handshake.hpp"
#include "net/oob.hpp"
#include "net/port.hpp"
#include "net/random.hpp"
#include "net/reply_limiter.hpp"
#include "net/snapshot.hpp"
#include "net/wire.hpp"
