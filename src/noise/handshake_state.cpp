#include "noise/handshake_state.hpp"

#include <algorithm>

namespace vorn::noise {

HandshakeConfig::HandshakeConfig(HandshakeParams params, std::unique_ptr<Resolver> resolver)
    : params_(std::move(params)), resolver_(std::move(resolver)) {}

Result<void> HandshakeConfig::setPrologue(std::span<const uint8_t> prologue) {
    if (prologue_) return Failure{Error::init(InitStage::ParameterOverwrite)};
    prologue_.emplace(prologue.begin(), prologue.end());
    return {};
}

Result<void> HandshakeConfig::setLocalPrivateKey(std::span<const uint8_t> priv) {
    if (s_ || sKeyPair_) return Failure{Error::init(InitStage::ParameterOverwrite)};
    if (priv.size() != DHLEN) return Failure{Error::init(InitStage::ValidateKeyLengths)};
    s_.emplace(priv.first<DHLEN>());
    return {};
}

Result<void> HandshakeConfig::setLocalKeyPair(std::unique_ptr<DhFunction> keyPair) {
    if (s_ || sKeyPair_) return Failure{Error::init(InitStage::ParameterOverwrite)};
    if (!keyPair || !keyPair->hasKey()) return Failure{Error::prereq(Prerequisite::LocalPrivateKey)};
    sKeyPair_ = std::move(keyPair);
    return {};
}

Result<void> HandshakeConfig::setRemotePublicKey(std::span<const uint8_t> pub) {
    if (rs_) return Failure{Error::init(InitStage::ParameterOverwrite)};
    if (pub.size() != DHLEN) return Failure{Error::init(InitStage::ValidateKeyLengths)};
    rs_.emplace();
    std::copy(pub.begin(), pub.end(), rs_->begin());
    return {};
}

Result<void> HandshakeConfig::setFixedEphemeral(std::span<const uint8_t, DHLEN> priv) {
    if (e_) return Failure{Error::init(InitStage::ParameterOverwrite)};
    e_.emplace(priv);
    return {};
}

Result<HandshakeState> HandshakeConfig::build(Role role) && {
    const HandshakePattern& pattern = *params_.pattern;
    const bool initiator = role == Role::Initiator;
    const bool needS = initiator ? pattern.initiatorPreStatic : pattern.responderPreStatic;
    const bool needRs = initiator ? pattern.responderPreStatic : pattern.initiatorPreStatic;
    // Patterns that send s in a message would need s too; KK and NK send none.
    if (needS && !s_ && !sKeyPair_) return Failure{Error::prereq(Prerequisite::LocalPrivateKey)};
    if (needRs && !rs_) return Failure{Error::prereq(Prerequisite::RemotePublicKey)};

    auto rng = resolver_->resolveRandom();
    if (!rng) return Failure{Error::init(InitStage::GetRngImpl)};
    auto sDh = sKeyPair_ ? std::move(sKeyPair_) : resolver_->resolveDh(params_.dh);
    auto eDh = resolver_->resolveDh(params_.dh);
    if (!sDh || !eDh) return Failure{Error::init(InitStage::GetDhImpl)};
    auto hash = resolver_->resolveHash(params_.hash);
    if (!hash) return Failure{Error::init(InitStage::GetHashImpl)};
    auto cipher = resolver_->resolveCipher(params_.cipher);
    if (!cipher) return Failure{Error::init(InitStage::GetCipherImpl)};

    if (s_) {
        auto set = sDh->setPrivateKey(s_->span());
        if (!set) return Failure{Error::init(InitStage::ValidateKeyLengths)};
    }
    if (e_) {
        auto set = eDh->setPrivateKey(e_->span());
        if (!set) return Failure{Error::init(InitStage::ValidateKeyLengths)};
    }

    SymmetricState symmetric(std::move(hash), std::move(cipher));
    symmetric.initializeSymmetric(params_.name);
    if (prologue_) symmetric.mixHash(*prologue_);
    // Pre-messages: the initiator's static key first, then the responder's.
    const auto preStatic = [&](bool ours) {
        if (ours) symmetric.mixHash(sDh->publicKey());
        else symmetric.mixHash(*rs_);
    };
    if (pattern.initiatorPreStatic) preStatic(initiator);
    if (pattern.responderPreStatic) preStatic(!initiator);

    const bool fixed = e_.has_value();
    return HandshakeState(pattern, role, std::move(symmetric), std::move(rng), std::move(sDh), std::move(eDh),
                          rs_, fixed);
}

HandshakeState::HandshakeState(const HandshakePattern& pattern, Role role, SymmetricState symmetric,
                               std::unique_ptr<RandomSource> rng, std::unique_ptr<DhFunction> s,
                               std::unique_ptr<DhFunction> e, std::optional<Bytes32> rs, bool fixedEphemeral)
    : pattern_(&pattern),
      role_(role),
      symmetric_(std::move(symmetric)),
      rng_(std::move(rng)),
      s_(std::move(s)),
      e_(std::move(e)),
      rs_(rs),
      fixedEphemeral_(fixedEphemeral),
      myTurn_(role == Role::Initiator) {}

std::span<const uint8_t> HandshakeState::localStaticPublic() const {
    if (!s_ || !s_->hasKey()) return {};
    return s_->publicKey();
}

Result<void> HandshakeState::mixDh(Token token) {
    const bool initiator = role_ == Role::Initiator;
    DhFunction* local = nullptr;
    const std::optional<Bytes32>* remote = nullptr;
    switch (token) {
        case Token::EE: local = e_.get(); remote = &re_; break;
        case Token::SS: local = s_.get(); remote = &rs_; break;
        case Token::ES:
            local = initiator ? e_.get() : s_.get();
            remote = initiator ? &rs_ : &re_;
            break;
        case Token::SE:
            local = initiator ? s_.get() : e_.get();
            remote = initiator ? &re_ : &rs_;
            break;
        default: return Failure{Error::state(StateProblem::MissingKeyMaterial)};
    }
    if (!local->hasKey() || !remote->has_value()) return Failure{Error::state(StateProblem::MissingKeyMaterial)};
    SecretKey shared;
    auto agreed = local->dh(**remote, shared.span());
    if (!agreed) return agreed;
    symmetric_.mixKey(shared.span());
    return {};
}

Result<void> HandshakeState::runWrite(std::span<const uint8_t> payload, std::span<uint8_t> out,
                                      std::size_t& written) {
    for (Token token : pattern_->messages[position_]) {
        if (token == Token::E) {
            if (!fixedEphemeral_) {
                auto made = e_->generateKeyPair(*rng_);
                if (!made) return made;
            }
            if (!e_->hasKey()) return Failure{Error::state(StateProblem::MissingKeyMaterial)};
            if (out.size() - written < DHLEN) return Failure{Error::input()};
            const auto pub = e_->publicKey();
            std::copy(pub.begin(), pub.end(), out.begin() + static_cast<std::ptrdiff_t>(written));
            written += DHLEN;
            symmetric_.mixHash(pub);
        } else if (token == Token::S) {
            // KK and NK never send a static key.
            return Failure{Error::state(StateProblem::MissingKeyMaterial)};
        } else {
            auto mixed = mixDh(token);
            if (!mixed) return mixed;
        }
    }
    const std::size_t need = payload.size() + symmetric_.overhead();
    if (need > out.size() - written) return Failure{Error::input()};
    auto sealed = symmetric_.encryptAndHash(payload, out.subspan(written, need));
    if (!sealed) return Failure{sealed.error()};
    written += *sealed;
    return {};
}

Result<std::size_t> HandshakeState::writeMessage(std::span<const uint8_t> payload, std::span<uint8_t> out) {
    if (isFinished()) return Failure{Error::state(StateProblem::HandshakeAlreadyFinished)};
    if (!myTurn_) return Failure{Error::state(StateProblem::NotTurnToWrite)};
    out = out.first(std::min(out.size(), MAX_MESSAGE));
    const auto snapshot = symmetric_.save();
    std::size_t written = 0;
    auto done = runWrite(payload, out, written);
    if (!done) {
        symmetric_.restore(snapshot);
        return Failure{done.error()};
    }
    finishStep();
    return written;
}

Result<void> HandshakeState::runRead(std::span<const uint8_t> message, std::span<uint8_t> out,
                                     std::size_t& payloadLen) {
    std::size_t offset = 0;
    for (Token token : pattern_->messages[position_]) {
        if (token == Token::E) {
            if (message.size() - offset < DHLEN) return Failure{Error::input()};
            re_.emplace();
            std::copy_n(message.begin() + static_cast<std::ptrdiff_t>(offset), DHLEN, re_->begin());
            offset += DHLEN;
            symmetric_.mixHash(*re_);
        } else if (token == Token::S) {
            return Failure{Error::state(StateProblem::MissingKeyMaterial)};
        } else {
            auto mixed = mixDh(token);
            if (!mixed) return mixed;
        }
    }
    const auto rest = message.subspan(offset);
    if (rest.size() < symmetric_.overhead()) return Failure{Error::decrypt()};
    if (out.size() < rest.size() - symmetric_.overhead()) return Failure{Error::input()};
    auto opened = symmetric_.decryptAndHash(rest, out);
    if (!opened) return Failure{opened.error()};
    payloadLen = *opened;
    return {};
}

Result<std::size_t> HandshakeState::readMessage(std::span<const uint8_t> message, std::span<uint8_t> out) {
    if (isFinished()) return Failure{Error::state(StateProblem::HandshakeAlreadyFinished)};
    if (myTurn_) return Failure{Error::state(StateProblem::NotTurnToRead)};
    if (message.size() > MAX_MESSAGE) return Failure{Error::input()};
    const auto snapshot = symmetric_.save();
    const auto savedRe = re_;
    std::size_t payloadLen = 0;
    auto done = runRead(message, out, payloadLen);
    if (!done) {
        symmetric_.restore(snapshot);
        re_ = savedRe;
        return Failure{done.error()};
    }
    finishStep();
    return payloadLen;
}

void HandshakeState::finishStep() {
    ++position_;
    myTurn_ = !myTurn_;
    if (isFinished()) split_.emplace(symmetric_.split());
}

Result<TransportState> HandshakeState::intoTransport() && {
    if (!split_) return Failure{Error::state(StateProblem::HandshakeNotFinished)};
    auto ciphers = std::move(*split_);
    split_.reset();
    return TransportState(std::move(ciphers.first), std::move(ciphers.second), role_);
}

}  // namespace vorn::noise
