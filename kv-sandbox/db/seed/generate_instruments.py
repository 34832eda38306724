#!/usr/bin/env python3
"""Writes ../migrations/0100_seed_instruments.sql: the broker's instrument catalogue,
weekly trading sessions per instrument and the simulator's starting prices.

Deterministic: the same input tables give the same file byte for byte. Instrument
ids are name-based UUIDs (version 5) of the symbol in a fixed namespace, so they
never change between installations.

Run after editing the tables below, then commit the generated file as a NEW
migration number if 0100 has already been applied anywhere.
"""
from __future__ import annotations

import sys
import uuid
from dataclasses import dataclass, field
from decimal import ROUND_HALF_EVEN, Decimal
from pathlib import Path

NAMESPACE = uuid.UUID("6f1c2a4e-8f0b-5d7a-9c3e-4b2d1a0e9f57")
OUT = Path(__file__).resolve().parent.parent / "migrations" / "0100_seed_instruments.sql"

D = Decimal


def instrument_id(symbol: str) -> str:
    return str(uuid.uuid5(NAMESPACE, "instrument:" + symbol))


@dataclass
class Instrument:
    symbol: str
    description: str
    asset_class: str
    contract_size: Decimal
    margin_rate: Decimal
    digits: int
    tick: Decimal
    min_lot: Decimal
    lot_step: Decimal
    max_lot: Decimal
    stops_level: int
    calculation_type: str
    margin_currency: str
    profit_currency: str
    price: Decimal
    spread_ticks: int
    volatility: Decimal
    sessions: str  # key of SESSIONS
    extra_sessions: list = field(default_factory=list)

    @property
    def price_on_tick(self) -> Decimal:
        steps = (self.price / self.tick).quantize(D(1), rounding=ROUND_HALF_EVEN)
        return (steps * self.tick).quantize(D(1).scaleb(-self.digits))

    @property
    def spread(self) -> Decimal:
        return (self.tick * self.spread_ticks).quantize(D(1).scaleb(-self.digits))


# Weekly sessions: (time zone, [(days, start, end), ...]). Times are local to the
# zone; sessions crossing midnight are split so no row runs overnight.
MON_THU = ("monday", "tuesday", "wednesday", "thursday")
MON_FRI = MON_THU + ("friday",)
TUE_SAT = ("tuesday", "wednesday", "thursday", "friday", "saturday")
SUN_THU = ("sunday",) + MON_THU
EVERY_DAY = ("monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday")

SESSIONS: dict[str, tuple[str, list[tuple[tuple[str, ...], str, str]]]] = {
    # Interbank forex: Sunday 22:00 to Friday 22:00 UTC.
    "forex": ("UTC", [(("sunday",), "22:00", "24:00"), (MON_THU, "00:00", "24:00"), (("friday",), "00:00", "22:00")]),
    # CME Globex hours (metals, US energies, US and Japanese index futures): Sunday
    # 18:00 to Friday 17:00 New York time with a daily break 17:00-18:00.
    "globex": ("America/New_York", [(("sunday",), "18:00", "24:00"), (MON_THU, "00:00", "17:00"),
                                    (MON_THU, "18:00", "24:00"), (("friday",), "00:00", "17:00")]),
    "ice_brent": ("Europe/London", [(MON_FRI, "01:00", "23:00")]),
    "uk_index": ("Europe/London", [(MON_FRI, "01:00", "21:00")]),
    "de_index": ("Europe/Berlin", [(MON_FRI, "01:15", "22:00")]),
    "fr_index": ("Europe/Paris", [(MON_FRI, "08:00", "22:00")]),
    "nl_index": ("Europe/Amsterdam", [(MON_FRI, "08:00", "22:00")]),
    "es_index": ("Europe/Madrid", [(MON_FRI, "08:00", "20:00")]),
    "it_index": ("Europe/Rome", [(MON_FRI, "08:00", "17:40")]),
    "ch_index": ("Europe/Zurich", [(MON_FRI, "08:00", "22:00")]),
    "hk_index": ("Asia/Hong_Kong", [(MON_FRI, "09:15", "12:00"), (MON_FRI, "13:00", "16:30"),
                                    (MON_FRI, "17:15", "24:00"), (TUE_SAT, "00:00", "03:00")]),
    "au_index": ("Australia/Sydney", [(MON_FRI, "09:50", "16:30"), (MON_FRI, "17:10", "24:00"),
                                      (TUE_SAT, "00:00", "07:00")]),
    "cn_index": ("Asia/Shanghai", [(MON_FRI, "09:00", "16:35"), (MON_FRI, "17:00", "24:00"),
                                   (TUE_SAT, "00:00", "04:45")]),
    # CBOT grains: Sunday-Friday 19:00-07:45 and 08:30-13:20 Chicago time.
    "cbot_grains": ("America/Chicago", [(SUN_THU, "19:00", "24:00"), (MON_FRI, "00:00", "07:45"),
                                        (MON_FRI, "08:30", "13:20")]),
    "ice_coffee": ("America/New_York", [(MON_FRI, "04:15", "13:30")]),
    "ice_cocoa": ("America/New_York", [(MON_FRI, "04:45", "13:30")]),
    "ice_sugar": ("America/New_York", [(MON_FRI, "03:30", "13:00")]),
    "ice_cotton": ("America/New_York", [(SUN_THU, "21:00", "24:00"), (MON_FRI, "00:00", "14:20")]),
    "crypto": ("UTC", [(EVERY_DAY, "00:00", "24:00")]),
    # Cash equity markets, regular hours.
    "us_equity": ("America/New_York", [(MON_FRI, "09:30", "16:00")]),
    "xetra": ("Europe/Berlin", [(MON_FRI, "09:00", "17:30")]),
    "euronext_paris": ("Europe/Paris", [(MON_FRI, "09:00", "17:30")]),
    "euronext_amsterdam": ("Europe/Amsterdam", [(MON_FRI, "09:00", "17:30")]),
    "six": ("Europe/Zurich", [(MON_FRI, "09:00", "17:30")]),
    "lse": ("Europe/London", [(MON_FRI, "08:00", "16:30")]),
    "bme": ("Europe/Madrid", [(MON_FRI, "09:00", "17:30")]),
}

# ---------------------------------------------------------------------------
# Forex: prices from each currency's rate against the US dollar, so that crosses
# agree with the majors.
USD_PER_UNIT = {
    "USD": D("1"),
    "EUR": D("1.1650"), "GBP": D("1.3350"), "AUD": D("0.6550"), "NZD": D("0.5780"),
    "JPY": 1 / D("155.20"), "CHF": 1 / D("0.7980"), "CAD": 1 / D("1.3800"),
    "MXN": 1 / D("18.350"), "ZAR": 1 / D("17.450"), "TRY": 1 / D("42.600"), "SEK": 1 / D("9.350"),
    "NOK": 1 / D("10.100"), "DKK": 1 / D("6.410"), "PLN": 1 / D("3.640"), "HUF": 1 / D("330.50"),
    "CZK": 1 / D("20.850"), "SGD": 1 / D("1.2960"), "HKD": 1 / D("7.7820"), "CNH": 1 / D("7.0650"),
    "THB": 1 / D("31.900"), "ILS": 1 / D("3.2200"),
}
CURRENCY_NAMES = {
    "USD": "US Dollar", "EUR": "Euro", "GBP": "British Pound", "AUD": "Australian Dollar",
    "NZD": "New Zealand Dollar", "JPY": "Japanese Yen", "CHF": "Swiss Franc", "CAD": "Canadian Dollar",
    "MXN": "Mexican Peso", "ZAR": "South African Rand", "TRY": "Turkish Lira", "SEK": "Swedish Krona",
    "NOK": "Norwegian Krone", "DKK": "Danish Krone", "PLN": "Polish Zloty", "HUF": "Hungarian Forint",
    "CZK": "Czech Koruna", "SGD": "Singapore Dollar", "HKD": "Hong Kong Dollar", "CNH": "Chinese Yuan Offshore",
    "THB": "Thai Baht", "ILS": "Israeli New Shekel",
}
MAJORS = ["EURUSD", "GBPUSD", "USDJPY", "USDCHF", "AUDUSD", "USDCAD", "NZDUSD"]
MINORS = ["EURGBP", "EURJPY", "EURCHF", "EURAUD", "EURCAD", "EURNZD", "GBPJPY", "GBPCHF", "GBPAUD",
          "GBPCAD", "GBPNZD", "AUDJPY", "AUDCHF", "AUDCAD", "AUDNZD", "CADJPY", "CADCHF", "CHFJPY",
          "NZDJPY", "NZDCHF", "NZDCAD"]
EXOTICS = ["USDMXN", "USDZAR", "USDTRY", "USDSEK", "USDNOK", "USDDKK", "USDPLN", "USDHUF", "USDCZK",
           "USDSGD", "USDHKD", "USDCNH", "USDTHB", "USDILS", "EURTRY", "EURPLN", "EURSEK", "EURNOK",
           "EURHUF", "EURCZK"]
# Typical spread in points and annual volatility per pair class.
FX_CLASS = {
    "major": dict(margin=D("0.002"), stops=10, max_lot=D("100"), spread=10, vol=D("0.08")),
    "minor": dict(margin=D("0.005"), stops=20, max_lot=D("100"), spread=22, vol=D("0.09")),
    "exotic": dict(margin=D("0.02"), stops=50, max_lot=D("50"), spread=0, vol=D("0.14")),
}
EXOTIC_SPREAD_POINTS = {
    "USDMXN": 450, "USDZAR": 900, "USDTRY": 4500, "USDSEK": 1200, "USDNOK": 1300, "USDDKK": 350,
    "USDPLN": 700, "USDHUF": 150, "USDCZK": 500, "USDSGD": 40, "USDHKD": 60, "USDCNH": 150,
    "USDTHB": 90, "USDILS": 600, "EURTRY": 6000, "EURPLN": 600, "EURSEK": 1300, "EURNOK": 1400,
    "EURHUF": 180, "EURCZK": 550,
}
EXOTIC_VOL = {"USDTRY": D("0.18"), "EURTRY": D("0.18"), "USDZAR": D("0.16"), "USDMXN": D("0.13"),
              "USDHKD": D("0.01"), "USDDKK": D("0.07"), "USDCNH": D("0.04"), "USDSGD": D("0.05")}
SHIFTED = {"JPY", "HUF", "THB"}  # quoted with 3 decimals


def forex(symbol: str, kind: str) -> Instrument:
    base, quote = symbol[:3], symbol[3:]
    digits = 3 if quote in SHIFTED else 5
    cls = FX_CLASS[kind]
    spread = cls["spread"] or EXOTIC_SPREAD_POINTS[symbol]
    return Instrument(
        symbol=symbol,
        description=f"{CURRENCY_NAMES[base]} vs {CURRENCY_NAMES[quote]}",
        asset_class="forex", contract_size=D(100000), margin_rate=cls["margin"], digits=digits,
        tick=D(1).scaleb(-digits), min_lot=D("0.01"), lot_step=D("0.01"), max_lot=cls["max_lot"],
        stops_level=cls["stops"], calculation_type="FOREX", margin_currency=base, profit_currency=quote,
        price=USD_PER_UNIT[base] / USD_PER_UNIT[quote], spread_ticks=spread,
        volatility=EXOTIC_VOL.get(symbol, cls["vol"]), sessions="forex")


def cfd(symbol, description, asset_class, contract, margin, digits, tick, min_lot, step, max_lot,
        stops, currency, price, spread_ticks, vol, sessions) -> Instrument:
    return Instrument(symbol=symbol, description=description, asset_class=asset_class,
                      contract_size=D(contract), margin_rate=D(margin), digits=digits, tick=D(tick),
                      min_lot=D(min_lot), lot_step=D(step), max_lot=D(max_lot), stops_level=stops,
                      calculation_type="CFD", margin_currency=currency, profit_currency=currency,
                      price=D(price), spread_ticks=spread_ticks, volatility=D(vol), sessions=sessions)


METALS = [
    cfd("XAUUSD", "Gold vs US Dollar", "metals", 100, "0.01", 2, "0.01", "0.01", "0.01", 50, 50, "USD", "4215.40", 25, "0.18", "globex"),
    cfd("XAGUSD", "Silver vs US Dollar", "metals", 5000, "0.02", 3, "0.001", "0.01", "0.01", 50, 50, "USD", "53.450", 30, "0.30", "globex"),
    cfd("XPTUSD", "Platinum vs US Dollar", "metals", 100, "0.05", 2, "0.01", "0.01", "0.01", 20, 100, "USD", "1650.00", 200, "0.28", "globex"),
    cfd("XPDUSD", "Palladium vs US Dollar", "metals", 100, "0.05", 2, "0.01", "0.01", "0.01", 20, 100, "USD", "1450.00", 300, "0.35", "globex"),
    cfd("XAUEUR", "Gold vs Euro", "metals", 100, "0.01", 2, "0.01", "0.01", "0.01", 50, 50, "EUR", "3618.00", 40, "0.17", "globex"),
]

INDICES = [
    cfd("US30", "Dow Jones Industrial Average", "indices", 1, "0.01", 1, "1.0", "0.1", "0.1", 500, 20, "USD", "47800", 2, "0.15", "globex"),
    cfd("US500", "S&P 500", "indices", 1, "0.01", 2, "0.25", "0.1", "0.1", 500, 20, "USD", "6850.00", 2, "0.16", "globex"),
    cfd("USTEC", "Nasdaq 100", "indices", 1, "0.01", 2, "0.25", "0.1", "0.1", 500, 40, "USD", "25300.00", 6, "0.20", "globex"),
    cfd("US2000", "Russell 2000", "indices", 1, "0.02", 1, "0.1", "0.1", "0.1", 500, 30, "USD", "2480.0", 5, "0.22", "globex"),
    cfd("UK100", "FTSE 100", "indices", 1, "0.01", 1, "0.5", "0.1", "0.1", 500, 10, "GBP", "9700.0", 2, "0.13", "uk_index"),
    cfd("DE40", "DAX 40", "indices", 1, "0.01", 1, "0.5", "0.1", "0.1", 500, 20, "EUR", "24100.0", 3, "0.17", "de_index"),
    cfd("FR40", "CAC 40", "indices", 1, "0.01", 1, "0.5", "0.1", "0.1", 500, 10, "EUR", "8100.0", 3, "0.16", "fr_index"),
    cfd("EU50", "Euro Stoxx 50", "indices", 1, "0.01", 1, "1.0", "0.1", "0.1", 500, 5, "EUR", "5700.0", 2, "0.16", "de_index"),
    cfd("NETH25", "AEX 25", "indices", 1, "0.02", 2, "0.05", "0.1", "0.1", 500, 10, "EUR", "950.00", 6, "0.15", "nl_index"),
    cfd("ES35", "IBEX 35", "indices", 1, "0.02", 1, "1.0", "0.1", "0.1", 500, 10, "EUR", "16400.0", 5, "0.17", "es_index"),
    cfd("IT40", "FTSE MIB", "indices", 1, "0.02", 0, "5", "0.1", "0.1", 500, 4, "EUR", "43500", 2, "0.18", "it_index"),
    cfd("SWI20", "Swiss Market Index", "indices", 1, "0.02", 1, "1.0", "0.1", "0.1", 500, 5, "CHF", "12800.0", 3, "0.13", "ch_index"),
    cfd("JP225", "Nikkei 225", "indices", 1, "0.02", 0, "5", "0.1", "0.1", 500, 4, "JPY", "50000", 2, "0.22", "globex"),
    cfd("HK50", "Hang Seng Index", "indices", 1, "0.02", 0, "1", "0.1", "0.1", 500, 10, "HKD", "25800", 6, "0.24", "hk_index"),
    cfd("AUS200", "S&P/ASX 200", "indices", 1, "0.02", 1, "1.0", "0.1", "0.1", 500, 5, "AUD", "8700.0", 2, "0.14", "au_index"),
    cfd("CN50", "FTSE China A50", "indices", 1, "0.05", 1, "2.5", "0.1", "0.1", 500, 4, "USD", "14800.0", 4, "0.22", "cn_index"),
]

ENERGIES = [
    cfd("USOIL", "WTI Crude Oil", "commodities", 1000, "0.05", 2, "0.01", "0.01", "0.01", 50, 20, "USD", "59.80", 3, "0.35", "globex"),
    cfd("UKOIL", "Brent Crude Oil", "commodities", 1000, "0.05", 2, "0.01", "0.01", "0.01", 50, 20, "USD", "63.40", 3, "0.33", "ice_brent"),
    cfd("NGAS", "Natural Gas", "commodities", 10000, "0.10", 3, "0.001", "0.01", "0.01", 50, 20, "USD", "4.550", 8, "0.60", "globex"),
    cfd("GASOLINE", "RBOB Gasoline", "commodities", 42000, "0.10", 4, "0.0001", "0.01", "0.01", 20, 30, "USD", "1.8800", 20, "0.38", "globex"),
]

AGRICULTURE = [
    cfd("WHEAT", "Wheat (CBOT)", "commodities", 5000, "0.05", 4, "0.0025", "0.01", "0.01", 20, 10, "USD", "5.3525", 2, "0.28", "cbot_grains"),
    cfd("CORN", "Corn (CBOT)", "commodities", 5000, "0.05", 4, "0.0025", "0.01", "0.01", 20, 10, "USD", "4.4050", 2, "0.24", "cbot_grains"),
    cfd("SOYBEAN", "Soybeans (CBOT)", "commodities", 5000, "0.05", 4, "0.0025", "0.01", "0.01", 20, 10, "USD", "11.2500", 2, "0.20", "cbot_grains"),
    cfd("COFFEE", "Arabica Coffee", "commodities", 37500, "0.10", 4, "0.0005", "0.01", "0.01", 20, 20, "USD", "3.7500", 10, "0.38", "ice_coffee"),
    cfd("COCOA", "Cocoa", "commodities", 10, "0.10", 0, "1", "0.01", "0.01", 20, 20, "USD", "5800", 12, "0.55", "ice_cocoa"),
    cfd("SUGAR", "Raw Sugar", "commodities", 112000, "0.10", 4, "0.0001", "0.01", "0.01", 20, 10, "USD", "0.1480", 3, "0.30", "ice_sugar"),
    cfd("COTTON", "Cotton", "commodities", 50000, "0.10", 4, "0.0001", "0.01", "0.01", 20, 20, "USD", "0.6450", 10, "0.24", "ice_cotton"),
]

# (symbol base, name, price, contract size, margin rate, max lots, annual volatility)
CRYPTO_TABLE = [
    ("BTC", "Bitcoin", "91500", 1, "0.05", 20, "0.55"),
    ("ETH", "Ethereum", "3050", 1, "0.05", 200, "0.70"),
    ("BNB", "BNB", "880", 1, "0.10", 500, "0.60"),
    ("SOL", "Solana", "135", 1, "0.10", 2000, "0.85"),
    ("XRP", "XRP", "2.05", 1000, "0.10", 500, "0.85"),
    ("ADA", "Cardano", "0.42", 1000, "0.10", 1000, "0.90"),
    ("DOGE", "Dogecoin", "0.145", 10000, "0.10", 500, "1.00"),
    ("TRX", "TRON", "0.285", 1000, "0.10", 1000, "0.60"),
    ("DOT", "Polkadot", "2.15", 10, "0.10", 5000, "0.90"),
    ("LINK", "Chainlink", "13.60", 10, "0.10", 2000, "0.90"),
    ("AVAX", "Avalanche", "13.40", 10, "0.10", 2000, "0.95"),
    ("LTC", "Litecoin", "82", 1, "0.10", 2000, "0.75"),
    ("BCH", "Bitcoin Cash", "560", 1, "0.10", 500, "0.75"),
    ("XLM", "Stellar", "0.245", 1000, "0.10", 1000, "0.85"),
    ("UNI", "Uniswap", "5.80", 10, "0.10", 5000, "0.95"),
    ("ATOM", "Cosmos", "2.45", 10, "0.10", 5000, "0.90"),
    ("ETC", "Ethereum Classic", "13.10", 10, "0.10", 2000, "0.85"),
    ("XMR", "Monero", "380", 1, "0.10", 500, "0.70"),
    ("AAVE", "Aave", "190", 1, "0.10", 500, "0.95"),
    ("POL", "Polygon", "0.125", 1000, "0.10", 1000, "1.00"),
]


def crypto(base, name, price, contract, margin, max_lot, vol) -> Instrument:
    p = D(price)
    digits = 2 if p >= 100 else 3 if p >= 1 else 5
    tick = D(1).scaleb(-digits)
    # About 0.06 % of the price (wider for the smaller coins), at least two ticks.
    rate = D("0.0004") if base in ("BTC", "ETH") else D("0.0010")
    spread_ticks = max(2, int((p * rate / tick).to_integral_value()))
    return Instrument(symbol=base + "USD", description=f"{name} vs US Dollar", asset_class="crypto",
                      contract_size=D(contract), margin_rate=D(margin), digits=digits, tick=tick,
                      min_lot=D("0.01"), lot_step=D("0.01"), max_lot=D(max_lot), stops_level=10,
                      calculation_type="CFD", margin_currency="USD", profit_currency="USD",
                      price=p, spread_ticks=spread_ticks, volatility=D(vol), sessions="crypto")


# (ticker, company, price, exchange key)
EXCHANGES = {
    "us": ("us_equity", "USD", 2), "xetra": ("xetra", "EUR", 2), "paris": ("euronext_paris", "EUR", 2),
    "ams": ("euronext_amsterdam", "EUR", 2), "six": ("six", "CHF", 2), "lse": ("lse", "GBP", 3),
    "bme": ("bme", "EUR", 3),
}
EQUITIES = [
    ("AAPL", "Apple Inc.", "278.00", "us"), ("MSFT", "Microsoft Corporation", "480.00", "us"),
    ("AMZN", "Amazon.com Inc.", "228.00", "us"), ("GOOGL", "Alphabet Inc. Class A", "315.00", "us"),
    ("META", "Meta Platforms Inc.", "650.00", "us"), ("NVDA", "NVIDIA Corporation", "180.00", "us"),
    ("TSLA", "Tesla Inc.", "445.00", "us"), ("NFLX", "Netflix Inc.", "95.00", "us"),
    ("AMD", "Advanced Micro Devices Inc.", "215.00", "us"), ("INTC", "Intel Corporation", "40.00", "us"),
    ("JPM", "JPMorgan Chase & Co.", "315.00", "us"), ("BAC", "Bank of America Corporation", "53.00", "us"),
    ("WFC", "Wells Fargo & Company", "88.00", "us"), ("GS", "The Goldman Sachs Group Inc.", "850.00", "us"),
    ("V", "Visa Inc.", "335.00", "us"), ("MA", "Mastercard Incorporated", "560.00", "us"),
    ("PYPL", "PayPal Holdings Inc.", "62.00", "us"), ("DIS", "The Walt Disney Company", "110.00", "us"),
    ("KO", "The Coca-Cola Company", "70.00", "us"), ("PEP", "PepsiCo Inc.", "148.00", "us"),
    ("MCD", "McDonald's Corporation", "312.00", "us"), ("NKE", "Nike Inc.", "64.00", "us"),
    ("WMT", "Walmart Inc.", "115.00", "us"), ("COST", "Costco Wholesale Corporation", "890.00", "us"),
    ("HD", "The Home Depot Inc.", "355.00", "us"), ("PG", "The Procter & Gamble Company", "148.00", "us"),
    ("JNJ", "Johnson & Johnson", "205.00", "us"), ("PFE", "Pfizer Inc.", "25.50", "us"),
    ("MRK", "Merck & Co. Inc.", "100.00", "us"), ("UNH", "UnitedHealth Group Incorporated", "330.00", "us"),
    ("XOM", "Exxon Mobil Corporation", "117.00", "us"), ("CVX", "Chevron Corporation", "152.00", "us"),
    ("BA", "The Boeing Company", "200.00", "us"), ("CAT", "Caterpillar Inc.", "590.00", "us"),
    ("GE", "GE Aerospace", "295.00", "us"), ("IBM", "International Business Machines Corporation", "305.00", "us"),
    ("ORCL", "Oracle Corporation", "200.00", "us"), ("CRM", "Salesforce Inc.", "245.00", "us"),
    ("ADBE", "Adobe Inc.", "345.00", "us"), ("CSCO", "Cisco Systems Inc.", "78.00", "us"),
    ("QCOM", "Qualcomm Incorporated", "175.00", "us"), ("UBER", "Uber Technologies Inc.", "85.00", "us"),
    ("ABNB", "Airbnb Inc.", "120.00", "us"), ("COIN", "Coinbase Global Inc.", "265.00", "us"),
    ("SBUX", "Starbucks Corporation", "85.00", "us"), ("T", "AT&T Inc.", "25.20", "us"),
    ("VZ", "Verizon Communications Inc.", "40.50", "us"),
    ("SAP", "SAP SE", "205.00", "xetra"), ("SIE", "Siemens AG", "235.00", "xetra"),
    ("ALV", "Allianz SE", "365.00", "xetra"), ("BMW", "Bayerische Motoren Werke AG", "92.00", "xetra"),
    ("VOW3", "Volkswagen AG", "105.00", "xetra"), ("DTE", "Deutsche Telekom AG", "27.50", "xetra"),
    ("MC", "LVMH Moet Hennessy Louis Vuitton SE", "640.00", "paris"), ("OR", "L'Oreal SA", "365.00", "paris"),
    ("AIR", "Airbus SE", "200.00", "paris"), ("TTE", "TotalEnergies SE", "56.00", "paris"),
    ("ASML", "ASML Holding NV", "950.00", "ams"),
    ("NESN", "Nestle SA", "80.00", "six"), ("NOVN", "Novartis AG", "105.00", "six"),
    ("HSBA", "HSBC Holdings plc", "10.800", "lse"), ("BP", "BP plc", "4.400", "lse"),
    ("SHEL", "Shell plc", "27.000", "lse"), ("AZN", "AstraZeneca plc", "135.000", "lse"),
    ("ULVR", "Unilever plc", "45.000", "lse"),
    ("SAN", "Banco Santander SA", "9.100", "bme"), ("ITX", "Industria de Diseno Textil SA", "50.000", "bme"),
]


def equity(ticker, company, price, exchange) -> Instrument:
    sessions, currency, digits = EXCHANGES[exchange]
    tick = D(1).scaleb(-digits)
    p = D(price)
    spread_ticks = max(2, int((p * D("0.0005") / tick).to_integral_value()))
    return Instrument(symbol="#" + ticker, description=f"{company} ({ticker})", asset_class="shares",
                      contract_size=D(1), margin_rate=D("0.20"), digits=digits, tick=tick,
                      min_lot=D(1), lot_step=D(1), max_lot=D(5000), stops_level=10,
                      calculation_type="CFD", margin_currency=currency, profit_currency=currency,
                      price=p, spread_ticks=spread_ticks, volatility=D("0.30"), sessions=sessions)


def catalogue() -> list[Instrument]:
    rows = [forex(s, "major") for s in MAJORS]
    rows += [forex(s, "minor") for s in MINORS]
    rows += [forex(s, "exotic") for s in EXOTICS]
    rows += METALS + INDICES + ENERGIES + AGRICULTURE
    rows += [crypto(*c) for c in CRYPTO_TABLE]
    rows += [equity(*e) for e in EQUITIES]
    return rows


def sql_text(value) -> str:
    if value is None:
        return "null"
    return "'" + str(value).replace("'", "''") + "'"


def sql_num(value: Decimal) -> str:
    text = format(value.normalize(), "f")
    return text


def render() -> str:
    rows = catalogue()
    symbols = [r.symbol for r in rows]
    if len(set(symbols)) != len(symbols):
        sys.exit("duplicate symbol in the catalogue")
    out = [
        "-- Generated by kv-sandbox/db/seed/generate_instruments.py; edit the generator, not this file.",
        "--",
        "-- The broker's catalogue: forex majors, minors and exotics, metals, indices, energies,",
        "-- agricultural commodities, crypto-currencies and equity CFDs (\"#\" symbols), stored in",
        "-- display order, with weekly trading sessions in each market's own time zone and the",
        "-- starting prices of the market simulator (kv_meta.instrument_price_seed).",
        f"-- Instrument ids are UUID v5 of 'instrument:' || symbol in namespace {NAMESPACE}.",
        "",
        "insert into public.instruments (id, symbol, description, asset_class, contract_size, margin_rate_initial,",
        "  digits, tick_size, min_lot, lot_step, max_lot, stops_level, is_trading_enabled, filling_mode,",
        "  expiration_mode, is_visible, calculation_type, margin_currency, profit_currency, sort_order) values",
    ]
    values = []
    for i, r in enumerate(rows, start=1):
        values.append(
            "  (" + ", ".join([
                sql_text(instrument_id(r.symbol)), sql_text(r.symbol), sql_text(r.description),
                sql_text(r.asset_class), sql_num(r.contract_size), sql_num(r.margin_rate), str(r.digits),
                sql_num(r.tick), sql_num(r.min_lot), sql_num(r.lot_step), sql_num(r.max_lot),
                str(r.stops_level), "true", sql_text("fok" if r.asset_class == "forex" else "ioc"),
                sql_text("gtc"), "true", sql_text(r.calculation_type), sql_text(r.margin_currency),
                sql_text(r.profit_currency), str(i * 10),
            ]) + ")")
    out.append(",\n".join(values) + ";")
    out.append("")
    out.append("insert into kv_meta.instrument_price_seed (symbol, price, volatility, spread) values")
    out.append(",\n".join(
        f"  ({sql_text(r.symbol)}, {format(r.price_on_tick, 'f')}, {sql_num(r.volatility)}, {format(r.spread, 'f')})"
        for r in rows) + ";")
    out.append("")
    out.append("insert into public.instrument_sessions (instrument_id, session_type, is_enabled, day_of_week,")
    out.append("  start_time, end_time, timezone) values")
    session_rows = []
    for r in rows:
        zone, windows = SESSIONS[r.sessions]
        for days, start, end in windows:
            for day in days:
                session_rows.append(
                    f"  ({sql_text(instrument_id(r.symbol))}, 'trade', true, {sql_text(day)}, "
                    f"{sql_text(start)}, {sql_text(end)}, {sql_text(zone)})")
    out.append(",\n".join(session_rows) + ";")
    out.append("")
    return "\n".join(out)


def write_or_check(out: Path, text: str, script: str) -> None:
    """Writes the generated SQL, or with --check fails when the committed file differs."""
    if "--check" in sys.argv:
        if out.read_text() != text:
            sys.exit(f"{out} is out of date; run {Path(script).name}")
        return
    out.write_text(text)
    print(f"wrote {out}")


def main() -> None:
    write_or_check(OUT, render(), __file__)


if __name__ == "__main__":
    main()
