-- Strategy figures count trading results only: money moved in or out (transfers,
-- deposits, withdrawals, fees) changes the capital a day's result is measured on, never
-- the result itself. Each case is one account with a few days of history ending today.
\ir helpers.sql

create or replace function kv_test.history_account(p_email text, p_moves jsonb) returns uuid
language plpgsql as $$
declare
  v_user uuid := kv_test.new_user(p_email);
  v_master uuid := (select id from public.master_accounts where user_id = v_user);
  v_sub uuid;
  v_eurusd text := (select id from public.instruments where symbol = 'EURUSD');
  v_pos uuid;
  m jsonb;
  v_at timestamptz;
  v_balance numeric := 0;
begin
  insert into public.sub_accounts (master_account_id, account_type, balance, leverage, created_at)
  values (v_master, 'real', 0, 100, now() - interval '10 days') returning id into v_sub;
  for m in select * from jsonb_array_elements(p_moves) loop
    v_at := date_trunc('day', now() at time zone 'UTC') at time zone 'UTC'
            - make_interval(days => (m->>'days_ago')::int) + interval '12 hours';
    if m->>'kind' = 'trade' then
      -- A closed trade: price result, its commission (also a ledger row of its own).
      insert into public.positions (sub_account_id, instrument_id, symbol, side, status, quantity_lots,
                                    original_quantity_lots, avg_entry_price, close_price, pnl_closed,
                                    commission_accrued, swap_accrued, opened_at, closed_at, updated_at)
      values (v_sub, v_eurusd, 'EURUSD', 'buy', 'closed', 1, 1, 1.1, 1.1, (m->>'pnl')::numeric,
              coalesce((m->>'commission')::numeric, 0), 0, v_at - interval '1 hour', v_at, v_at)
      returning id into v_pos;
      if coalesce((m->>'commission')::numeric, 0) > 0 then
        insert into public.account_ledger (master_account_id, sub_account_id, type, amount, comment, position_id, created_at)
        values (v_master, v_sub, 'commission', -(m->>'commission')::numeric, 'commission', v_pos, v_at - interval '1 hour');
      end if;
      v_balance := v_balance + (m->>'pnl')::numeric - coalesce((m->>'commission')::numeric, 0);
    else
      insert into public.account_ledger (master_account_id, sub_account_id, type, amount, comment, created_at)
      values (v_master, v_sub, m->>'kind', (m->>'amount')::numeric, m->>'kind', v_at);
      v_balance := v_balance + (m->>'amount')::numeric;
    end if;
  end loop;
  update public.sub_accounts set balance = v_balance where id = v_sub;
  return v_sub;
end
$$;

do $$
declare
  c record;
  f record;
  k record;
  v_sub uuid;
  v_last_roi numeric;
begin
  for c in select * from (values
    -- Funded with 10,000; +5 % on day -3; 10,500 more deposited on day -2; 5,000 withdrawn and
    -- -1,050 traded on day -1 (on 16,000 of capital). The balance grows by half; the strategy
    -- lost: 1.05 x (1 - 1050/16000) - 1 = -1.89 %, and fell 6.56 % from its peak.
    ('mid-period deposit and withdrawal',
     '[{"days_ago": 4, "kind": "internal_transfer_in", "amount": 10000},
       {"days_ago": 3, "kind": "trade", "pnl": 507, "commission": 7},
       {"days_ago": 2, "kind": "deposit", "amount": 10500},
       {"days_ago": 1, "kind": "withdrawal", "amount": -5000},
       {"days_ago": 1, "kind": "trade", "pnl": -1050}]'::jsonb,
     -1.89::numeric, 6.56::numeric, 5, 14950::numeric),
    -- The same trades without the money moves: -1,050 on 10,500 is -10 %.
    ('trades only',
     '[{"days_ago": 4, "kind": "internal_transfer_in", "amount": 10000},
       {"days_ago": 3, "kind": "trade", "pnl": 507, "commission": 7},
       {"days_ago": 1, "kind": "trade", "pnl": -1050}]'::jsonb,
     -5.50, 10.00, 6, 9450),
    -- Fees paid and a demo top-up are money moved, not losses or gains.
    ('fees and refills only',
     '[{"days_ago": 4, "kind": "internal_transfer_in", "amount": 10000},
       {"days_ago": 2, "kind": "copy_fee_paid", "amount": -300},
       {"days_ago": 1, "kind": "demo_funding", "amount": 300}]'::jsonb,
     0.00, 0.00, 1, 10000),
    -- Everything withdrawn, then funded again: the empty day has no return of its own.
    ('emptied and refunded',
     '[{"days_ago": 5, "kind": "internal_transfer_in", "amount": 1000},
       {"days_ago": 4, "kind": "trade", "pnl": 100},
       {"days_ago": 3, "kind": "internal_transfer_out", "amount": -1100},
       {"days_ago": 1, "kind": "internal_transfer_in", "amount": 2000},
       {"days_ago": 1, "kind": "trade", "pnl": 200}]'::jsonb,
     21.00, 0.00, 6, 2200)
  ) as t(what, moves, roi, dd, risk, balance) loop
    v_sub := kv_test.history_account(replace(c.what, ' ', '-') || '@figures.test', c.moves);
    select * into f from kv_engine.strategy_figures(array[v_sub]);
    perform kv_test.check_eq(f.balance, c.balance, c.what || ': balance');
    perform kv_test.check_eq(f.return_percentage, c.roi, c.what || ': return');
    perform kv_test.check_eq(f.max_drawdown, c.dd, c.what || ': drawdown');
    perform kv_test.check_eq(f.risk_score, c.risk, c.what || ': risk score');
    -- The overlay's figures over the whole history, and the curve's last point, agree with the card.
    select * into k from kv_engine.strategy_risk(v_sub, null, null);
    perform kv_test.check_eq(k.roi_pct, c.roi, c.what || ': overlay return');
    perform kv_test.check_eq(k.risk_score, c.risk, c.what || ': overlay risk score');
    select s.roi_pct into v_last_roi from kv_engine.strategy_series(v_sub, 30, null) s order by s.day desc limit 1;
    perform kv_test.check_eq(v_last_roi, c.roi, c.what || ': curve return');
  end loop;
end
$$;

-- The balance curve keeps the money moves (it is the balance), the day's result does not;
-- a live equity today counts its floating result as today's return.
do $$
declare
  v_sub uuid := (select s.id from public.sub_accounts s join public.master_accounts m on m.id = s.master_account_id
                 join auth.users u on u.id = m.user_id
                 where u.email = 'mid-period-deposit-and-withdrawal@figures.test' and s.account_type = 'real');
  v_days jsonb;
  v_live record;
begin
  select jsonb_agg(jsonb_build_array(x.balance, x.flow, x.result) order by x.day) into v_days
  from kv_engine.strategy_returns(v_sub, (now() at time zone 'UTC')::date - 4, null) x;
  perform kv_test.check_eq(v_days,
    '[[10000, 10000, 0], [10500, 0, 500], [21000, 10500, 0], [14950, -5000, -1050], [14950, 0, 0]]'::jsonb,
    'closing balance, money moved and result per day');
  -- 14,950 of balance and 299 floating: +2 % today.
  select x.result, round(x.day_return, 4) as r into v_live
  from kv_engine.strategy_returns(v_sub, null, 15249) x order by x.day desc limit 1;
  perform kv_test.check_eq(v_live.result, 299::numeric, 'today''s floating result');
  perform kv_test.check_eq(v_live.r, 0.0200, 'today''s return');
end
$$;
