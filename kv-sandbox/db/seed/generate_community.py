#!/usr/bin/env python3
"""Writes ../migrations/0120_seed_community.sql: the broker's other clients, so that
the trader ranking, the copy-trading leaders and the social lists have people in
them. Each trader signs up like anyone else (the provisioning trigger gives them a
master account, profile and demo sub-account), then gets a funded real sub-account,
some of them publishing a copy strategy, and three months of closed trades.

Deterministic: a fixed random seed drives every choice, so the file is the same on
every run. Times are written relative to the moment the migration is applied
(`kv_meta.seed_anchor()`), so the history always ends "now". Nobody can sign in as
these traders: their password hashes are drawn at random when the migration runs.
"""
from __future__ import annotations

import math
import random
import sys
import uuid
from decimal import ROUND_HALF_EVEN, Decimal
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import generate_instruments as catalogue  # noqa: E402

OUT = Path(__file__).resolve().parent.parent / "migrations" / "0120_seed_community.sql"
NAMESPACE = uuid.UUID("0b7f3d1e-2c4a-5e6f-8a9b-1c2d3e4f5a6b")
D = Decimal

# (first name, last name, username, country, shows real name, certified)
TRADERS = [
    ("Lukas", "Schneider", "lukas_fx", "de", True, True),
    ("Sofia", "Romano", "sofia_trades", "it", True, True),
    ("Mateo", "García", "mateo_swing", "es", True, False),
    ("Amelia", "Clarke", "gold_amelia", "gb", False, True),
    ("Hiroshi", "Tanaka", "tanaka_jp", "jp", True, False),
    ("Chloé", "Martin", "chloe_scalps", "fr", True, False),
    ("Rafael", "Souza", "rafa_macro", "br", False, False),
    ("Anna", "Kowalska", "anna_k", "pl", True, False),
    ("Daniel", "Okafor", "okafor_capital", "ng", True, True),
    ("Priya", "Sharma", "priya_indices", "in", True, False),
    ("Jonas", "Lindqvist", "nordic_trend", "se", False, False),
    ("Valentina", "Rojas", "vale_crypto", "mx", True, False),
    ("Ethan", "Walker", "ewalker", "us", True, False),
    ("Mei", "Chen", "mei_quant", "sg", True, True),
    ("Omar", "Haddad", "haddad_fx", "ae", False, False),
    ("Isabel", "Ferreira", "isa_ferreira", "pt", True, False),
    ("Noah", "Dubois", "noah_breakout", "ch", True, False),
    ("Zara", "Nkosi", "zara_rand", "za", True, False),
    ("Viktor", "Ivanov", "viktor_oil", "bg", False, False),
    ("Emma", "Jansen", "emma_nl", "nl", True, False),
    ("Tomás", "Novák", "novak_cz", "cz", True, False),
    ("Grace", "Murphy", "grace_m", "ie", True, False),
    ("Kenji", "Watanabe", "kenji_nikkei", "jp", False, False),
    ("Laura", "Bianchi", "laura_b", "it", True, False),
]

# Copy strategies published by some traders: (username, title, description, fee %, max followers, min equity)
PROVIDERS = {
    "lukas_fx": ("Euro Majors Swing", "Swing trading EURUSD, GBPUSD and EURGBP on daily structure. Two to five trades a week, stop loss on every position.", 20, 500, 200),
    "sofia_trades": ("Steady Index Flow", "Trend-following on US500, DE40 and USTEC with small risk per trade and no overnight gaps on Fridays.", 25, 300, 500),
    "gold_amelia": ("Gold Momentum", "Intraday and swing momentum on XAUUSD and XAGUSD. Risk capped at 1% per idea.", 30, 200, 1000),
    "okafor_capital": ("Macro Carry", "Macro and carry positioning across majors and crosses, held for days to weeks.", 20, 1000, 250),
    "mei_quant": ("Quant Mean Reversion", "Systematic mean reversion on liquid forex crosses; many small trades, tight stops.", 35, 150, 2000),
    "vale_crypto": ("Crypto Trend Rider", "Bitcoin and Ethereum trend trades with trailing stops. Higher volatility.", 15, 400, 100),
    "priya_indices": ("Index Breakouts", "Opening-range breakouts on European and US indices.", 20, 250, 300),
    "viktor_oil": ("Energy Desk", "Crude oil and natural gas around inventory data and OPEC news.", 25, 100, 500),
}

# What each trader tends to trade, by style.
BOOKS = {
    "forex": ["EURUSD", "GBPUSD", "USDJPY", "EURGBP", "AUDUSD", "USDCAD", "EURJPY", "GBPJPY", "USDCHF", "NZDUSD"],
    "indices": ["US500", "USTEC", "US30", "DE40", "UK100", "JP225", "FR40"],
    "metals": ["XAUUSD", "XAGUSD", "XAUUSD", "XAUUSD"],
    "crypto": ["BTCUSD", "ETHUSD", "SOLUSD", "XRPUSD"],
    "energy": ["USOIL", "UKOIL", "NGAS"],
    "shares": ["#AAPL", "#NVDA", "#TSLA", "#MSFT", "#AMZN", "#META", "#SAP", "#ASML"],
}
STYLE_OF = {
    "lukas_fx": ["forex"], "sofia_trades": ["indices"], "gold_amelia": ["metals"], "okafor_capital": ["forex"],
    "mei_quant": ["forex"], "vale_crypto": ["crypto"], "priya_indices": ["indices"], "viktor_oil": ["energy"],
    "tanaka_jp": ["forex", "indices"], "kenji_nikkei": ["indices"], "zara_rand": ["forex", "metals"],
}

HISTORY_DAYS = 90


def uid(kind: str, name: str) -> str:
    return str(uuid.uuid5(NAMESPACE, f"{kind}:{name}"))


def usd_per(currency: str, prices: dict[str, Decimal]) -> Decimal:
    if currency == "USD":
        return D(1)
    if currency + "USD" in prices:
        return prices[currency + "USD"]
    if "USD" + currency in prices:
        return 1 / prices["USD" + currency]
    raise KeyError(currency)


def q(value: Decimal, places: int) -> Decimal:
    return value.quantize(D(1).scaleb(-places), rounding=ROUND_HALF_EVEN)


def on_tick(value: Decimal, tick: Decimal, digits: int) -> Decimal:
    steps = (value / tick).quantize(D(1), rounding=ROUND_HALF_EVEN)
    return q(steps * tick, digits)


def sql_text(value) -> str:
    if value is None:
        return "null"
    return "'" + str(value).replace("'", "''") + "'"


def render() -> str:
    instruments = {i.symbol: i for i in catalogue.catalogue()}
    prices = {s: i.price_on_tick for s, i in instruments.items()}
    rng = random.Random(20261216)

    out = [
        "-- Generated by kv-sandbox/db/seed/generate_community.py; edit the generator, not this file.",
        "--",
        "-- Other clients of the broker: 24 traders with public profiles, a funded real",
        "-- sub-account each, eight published copy strategies and three months of closed",
        "-- trades, so the ranking, the copy-trading leaders and the social lists have people.",
        "-- Times are relative to kv_meta.seed_anchor(), the moment this migration runs.",
        "",
        "create or replace function kv_meta.seed_anchor() returns timestamptz",
        "language sql stable as $$ select date_trunc('minute', now()) $$;",
        "",
        "-- Sign-up as the gateway does it; provisioning adds master, profile and demo account.",
        "insert into auth.users (id, instance_id, aud, role, email, encrypted_password, email_confirmed_at,",
        "                        raw_app_meta_data, raw_user_meta_data, created_at) values",
    ]
    users = []
    for i, (first, last, username, country, _, _) in enumerate(TRADERS):
        days_ago = 120 + i * 7
        meta = ('{"full_name": "' + f"{first} {last}" + '", "first_name": "' + first + '", "last_name": "' + last
                + '", "country_code": "' + country + '", "language": "en"}')
        users.append(
            f"  ({sql_text(uid('user', username))}, '00000000-0000-0000-0000-000000000000', 'authenticated', "
            f"'authenticated', {sql_text(username.replace('_', '.') + '@traders.korvane.example')}, "
            "extensions.crypt(encode(extensions.gen_random_bytes(24), 'hex'), extensions.gen_salt('bf')), "
            f"kv_meta.seed_anchor() - interval '{days_ago} days', "
            "'{\"provider\": \"email\", \"providers\": [\"email\"]}', "
            f"{sql_text(meta)}, kv_meta.seed_anchor() - interval '{days_ago} days')")
    out.append(",\n".join(users) + ";")
    out.append("")

    out.append("-- Public names, certification, and verified identity for everyone who trades real money.")
    for first, last, username, _, shows_name, vip in TRADERS:
        out.append(
            f"update public.user_public_profiles set username = {sql_text(username)}, "
            f"display_name = {sql_text(first + ' ' + last)}, show_real_name = {'true' if shows_name else 'false'}, "
            f"is_vip = {'true' if vip else 'false'} where user_id = {sql_text(uid('user', username))};")
    out.append("update public.master_accounts set kyc_status = 'approved' where user_id in (")
    out.append(",\n".join(f"  {sql_text(uid('user', t[2]))}" for t in TRADERS) + ");")
    out.append("")

    sub_rows, position_rows, funding_rows = [], [], []
    for i, (first, last, username, country, _, _) in enumerate(TRADERS):
        user_id = uid("user", username)
        sub_id = uid("sub", username)
        deposit = D(rng.choice([2500, 5000, 10000, 10000, 25000, 50000]))
        styles = STYLE_OF.get(username) or rng.sample(list(BOOKS), 2)
        book = [s for st in styles for s in BOOKS[st]]
        skill = rng.uniform(-0.15, 0.35)  # drift of results, in units of typical move
        risk = deposit * D(str(rng.choice([0.005, 0.01, 0.01, 0.02])))
        trades = rng.randint(18, 70) if username in PROVIDERS else rng.randint(6, 40)
        realised = D(0)
        for n in range(trades):
            symbol = rng.choice(book)
            inst = instruments[symbol]
            entry_mid = prices[symbol] * D(str(math.exp(rng.gauss(0, float(inst.volatility) * 0.15))))
            hold_hours = rng.choice([1, 2, 4, 8, 20, 30, 48, 96])
            move_sd = float(inst.volatility) * math.sqrt(hold_hours / (365 * 24))
            r = rng.gauss(skill * move_sd, move_sd)
            side = rng.choice(["buy", "sell"])
            entry = on_tick(entry_mid, inst.tick, inst.digits)
            close = on_tick(entry_mid * D(str(math.exp(r if side == "buy" else -r))), inst.tick, inst.digits)
            if entry <= 0 or close <= 0:
                continue
            # Size so that a typical move risks about `risk` dollars, on the lot grid.
            to_usd = usd_per(inst.profit_currency, prices)
            per_lot = entry * D(str(move_sd)) * inst.contract_size * to_usd
            lots = (risk / per_lot) if per_lot > 0 else inst.min_lot
            steps = max(D(1), (lots - inst.min_lot) / inst.lot_step + 1).to_integral_value()
            lots = min(inst.max_lot, inst.min_lot + (steps - 1) * inst.lot_step)
            sign = 1 if side == "buy" else -1
            pnl = q((close - entry) * sign * inst.contract_size * lots * to_usd, 2)
            commission = q(lots * 7, 2) if inst.asset_class == "forex" else D("0.00")
            swap = q(-lots * D(str(rng.uniform(0, 3))) * (hold_hours // 24), 2)
            realised += pnl + swap - commission
            closed_minutes = rng.randint(5, HISTORY_DAYS * 24 * 60)
            opened_minutes = closed_minutes + hold_hours * 60
            position_rows.append(
                f"  ({sql_text(uid('position', f'{username}:{n}'))}, {sql_text(sub_id)}, "
                f"{sql_text(catalogue.instrument_id(symbol))}, {sql_text(symbol)}, '{side}', 'closed', "
                f"{lots}, {lots}, {entry}, {close}, {commission}, {swap}, {pnl}, "
                f"kv_meta.seed_anchor() - interval '{opened_minutes} minutes', "
                f"kv_meta.seed_anchor() - interval '{closed_minutes} minutes', "
                f"kv_meta.seed_anchor() - interval '{closed_minutes} minutes')")
        balance = q(deposit + realised, 2)
        if balance <= 0:
            sys.exit(f"{username} would end with a negative balance; change the seed")
        provider = PROVIDERS.get(username)
        followers = rng.randint(3, 240) if provider else 0
        if provider:
            # Within the provider's own limit, with room left so that someone can still join.
            followers = min(followers, provider[3] * 9 // 10)
        sub_rows.append(
            f"  ({sql_text(sub_id)}, (select id from public.master_accounts where user_id = {sql_text(user_id)}), "
            f"'real', {rng.choice([100, 200, 500])}, {balance}, "
            f"{'true' if provider else 'false'}, {sql_text(provider[0] if provider else None)}, "
            f"{sql_text(provider[1] if provider else None)}, {provider[2] if provider else 'null'}, "
            f"{provider[3] if provider else 'null'}, {provider[4] if provider else 'null'}, {followers}, "
            f"kv_meta.seed_anchor() - interval '{HISTORY_DAYS + 7 + i} days')")
        funding_rows.append((user_id, sub_id, deposit, balance - deposit))

    out.append("-- The real sub-account of each trader; eight of them publish a copy strategy.")
    out.append("insert into public.sub_accounts (id, master_account_id, account_type, leverage, balance,")
    out.append("  is_copy_provider, copy_title, copy_description, copy_default_fee_rate, copy_max_followers,")
    out.append("  copy_min_equity, copy_followers_count, created_at) values")
    out.append(",\n".join(sub_rows) + ";")
    out.append("")

    out.append("-- Each trader funded the master wallet by bank transfer and moved it to the real account.")
    for user_id, sub_id, deposit, _ in funding_rows:
        out.append(
            "with m as (select id, account_number from public.master_accounts where user_id = "
            f"{sql_text(user_id)}),\n"
            "t as (insert into public.transactions (master_account_id, provider, provider_reference, description, amount,\n"
            "      currency, status, created_at, completed_at)\n"
            f"    select m.id, 'manual', 'seed-deposit', 'Bank transfer', {deposit}, 'USD', 'completed',\n"
            f"           kv_meta.seed_anchor() - interval '{HISTORY_DAYS + 7} days', kv_meta.seed_anchor() - interval '{HISTORY_DAYS + 7} days' from m\n"
            "    returning id, master_account_id)\n"
            "insert into public.account_ledger (master_account_id, sub_account_id, type, amount, currency, reference_id, comment, created_at)\n"
            f"select t.master_account_id, null::uuid, 'deposit', {deposit}, 'USD', t.id::text, 'Bank transfer deposit',\n"
            f"       kv_meta.seed_anchor() - interval '{HISTORY_DAYS + 7} days' from t\n"
            "union all\n"
            f"select m.id, null::uuid, 'internal_transfer_out', -{deposit}, 'USD', null,\n"
            f"       'Internal transfer Master ' || m.account_number || ' -> ' || s.login_number,\n"
            f"       kv_meta.seed_anchor() - interval '{HISTORY_DAYS + 6} days' from m, public.sub_accounts s where s.id = {sql_text(sub_id)}\n"
            "union all\n"
            f"select m.id, s.id, 'internal_transfer_in', {deposit}, 'USD', null,\n"
            f"       'Internal transfer Master ' || m.account_number || ' -> ' || s.login_number,\n"
            f"       kv_meta.seed_anchor() - interval '{HISTORY_DAYS + 6} days' from m, public.sub_accounts s where s.id = {sql_text(sub_id)};")
    out.append("")

    out.append("-- Closed trades of the last three months.")
    out.append("insert into public.positions (id, sub_account_id, instrument_id, symbol, side, status, quantity_lots,")
    out.append("  original_quantity_lots, avg_entry_price, close_price, commission_accrued, swap_accrued, pnl_closed,")
    out.append("  opened_at, closed_at, updated_at) values")
    out.append(",\n".join(position_rows) + ";")
    out.append("")
    return "\n".join(out)


def main() -> None:
    catalogue.write_or_check(OUT, render(), __file__)


if __name__ == "__main__":
    main()
