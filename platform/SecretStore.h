// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// Secrets kept in the desktop's keyring (the Secret Service of GNOME Keyring
// or KWallet, through QtKeychain), never in a file of ours: there is no
// fallback to plain storage. Each call waits for the keyring's answer.
namespace SecretStore {

// The secret stored under `key` for this program; empty when there is none
// or the keyring cannot be reached (with the reason in `error`).
QString read(const QString& key, QString* error = nullptr);
// Stores `secret` under `key`; an empty secret removes the entry.
bool write(const QString& key, const QString& secret, QString* error = nullptr);

} // namespace SecretStore
