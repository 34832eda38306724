// A broker answer for tests: a small history of two trades, a deposit and a
// withdrawal, as get_my_performance sends it.

export function rawReport(over: Record<string, unknown> = {}) {
  return {
    sub_account_id: 'S1',
    login_number: 1001,
    currency: 'EUR',
    from: '2026-02-27',
    to: '2026-03-02',
    time_zone: 'Asia/Tokyo',
    summary: {
      return_pct: 2.84, max_drawdown_pct: 4.59, start_balance: 10000, end_balance: 13285, net_result: 285,
      money_in: 5000, money_out: 2000, trades: 2, wins: 1, losses: 1, win_rate_pct: 50, profit_factor: 1.47,
      gross_profit: 890, gross_loss: 605, expectancy: 142.5, avg_holding_seconds: 6750,
      best_trade: { ticket: 7, symbol: 'USDJPY', side: 'buy', net: 590, closed_at: '2026-03-01T20:00:00+00:00' },
      worst_trade: { ticket: 5, symbol: 'EURUSD', side: 'sell', net: -305, closed_at: '2026-02-28T16:00:00+00:00' },
    },
    curve: [
      { day: '2026-02-27', balance: 10000, flow: 0, result: 0, day_return_pct: 0, return_pct: 0 },
      { day: '2026-02-28', balance: 14695, flow: 5000, result: -305, day_return_pct: -2.03, return_pct: -2.03 },
      { day: '2026-03-01', balance: 13285, flow: -2000, result: 590, day_return_pct: 4.65, return_pct: 2.52 },
      { day: '2026-03-02', balance: 13285, flow: 0, result: 0, day_return_pct: 0, return_pct: 2.52 },
    ],
    instruments: [{ symbol: 'USDJPY', trades: 1, wins: 1, net: 590 }, { symbol: 'EURUSD', trades: 1, wins: 0, net: -305 }],
    weekdays: [{ weekday: 7, trades: 1, net: 590 }, { weekday: 6, trades: 1, net: -305 }],
    hours: [{ hour: 1, trades: 1, net: -305 }, { hour: 5, trades: 1, net: 590 }],
    ...over,
  }
}

