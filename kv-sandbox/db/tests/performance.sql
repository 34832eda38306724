-- A trader's own statistics (get_my_performance): worked by hand on one account whose
-- history has four closed trades, a deposit and a withdrawal mid-period and two losing
-- trades in a row. All times are UTC days back from today, at a given UTC hour.
\ir helpers.sql

create or replace function kv_test.perf_account(p_user uuid, p_moves jsonb) returns uuid
language plpgsql as $$
declare
  v_master uuid := (select id from public.master_accounts where user_id = p_user);
  v_sub uuid;
  v_pos uuid;
  m jsonb;
  v_at timestamptz;
  v_balance numeric := 0;
begin
  insert into public.sub_accounts (master_account_id, account_type, balance, leverage, created_at)
  values (v_master, 'real', 0, 100, now() - interval '10 days') returning id into v_sub;
  for m in select * from jsonb_array_elements(p_moves) loop
    v_at := date_trunc('day', now() at time zone 'UTC') at time zone 'UTC'
            - make_interval(days => (m->>'days_ago')::int) + make_interval(hours => (m->>'hour')::int);
    if m->>'kind' = 'trade' then
      insert into public.positions (sub_account_id, instrument_id, symbol, side, status, quantity_lots,
                                    original_quantity_lots, avg_entry_price, close_price, pnl_closed,
                                    commission_accrued, swap_accrued, opened_at, closed_at, updated_at)
      values (v_sub, (select id from public.instruments where symbol = m->>'symbol'), m->>'symbol', 'buy', 'closed',
              1, 1, 1.1, 1.1, (m->>'pnl')::numeric, coalesce((m->>'commission')::numeric, 0), 0,
              v_at - make_interval(mins => (m->>'held_min')::int), v_at, v_at)
      returning id into v_pos;
      if coalesce((m->>'commission')::numeric, 0) > 0 then
        insert into public.account_ledger (master_account_id, sub_account_id, type, amount, comment, position_id, created_at)
        values (v_master, v_sub, 'commission', -(m->>'commission')::numeric, 'commission', v_pos, v_at);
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

create table kv_test.perf (name text primary key, user_id uuid, sub_id uuid);
grant select on kv_test.perf to public;

-- Funded 10,000 on day -6. Day -5: +300 (+3 %). Day -4: -200 less 5 commission (-205 on
-- 10,300). Day -3: 5,000 deposited, then -400 on 15,095 of capital. Day -2: 2,000 withdrawn,
-- then +600 less 10 commission (+590 on 12,695). Days -1 and 0: nothing.
-- Chained: 1.03 x 10095/10300 x 14695/15095 x 13285/12695 = +2.84 %; the fall from 1.03
-- to 0.98275 is the deepest, 4.59 %. The balance went from 0 to 13,285.
do $$
declare
  v_user uuid := kv_test.new_user('trader@performance.test');
begin
  insert into kv_test.perf values ('trader', v_user, kv_test.perf_account(v_user,
    '[{"days_ago": 6, "hour": 9, "kind": "internal_transfer_in", "amount": 10000},
      {"days_ago": 5, "hour": 10, "kind": "trade", "symbol": "EURUSD", "pnl": 300, "held_min": 120},
      {"days_ago": 4, "hour": 14, "kind": "trade", "symbol": "GBPUSD", "pnl": -200, "commission": 5, "held_min": 30},
      {"days_ago": 3, "hour": 12, "kind": "deposit", "amount": 5000},
      {"days_ago": 3, "hour": 16, "kind": "trade", "symbol": "EURUSD", "pnl": -400, "held_min": 60},
      {"days_ago": 2, "hour": 12, "kind": "withdrawal", "amount": -2000},
      {"days_ago": 2, "hour": 20, "kind": "trade", "symbol": "USDJPY", "pnl": 600, "commission": 10, "held_min": 240}]'));
  insert into kv_test.perf values ('stranger', kv_test.new_user('stranger@performance.test'), null);
end
$$;

-- Summary figures per period (days back from today; null: open-ended).
do $$
declare
  c record;
  v record := (select p from kv_test.perf p where name = 'trader');
  v_today date := (now() at time zone 'UTC')::date;
  doc jsonb;
  s jsonb;
  k record;
begin
  perform kv_test.act_as(v.user_id);
  for c in select * from (values
    -- The account was opened on day -10 and funded on day -6: the curve starts with the money.
    ('all history', null::int, null::int,
     '{"return_pct": 2.84, "max_drawdown_pct": 4.59, "start_balance": 0, "end_balance": 13285, "net_result": 285,
       "money_in": 15000, "money_out": 2000, "trades": 4, "wins": 2, "losses": 2, "win_rate_pct": 50.00,
       "profit_factor": 1.47, "gross_profit": 890, "gross_loss": 605, "expectancy": 71.25, "avg_holding_seconds": 6750}'::jsonb,
     'USDJPY', 'EURUSD', 7),
    -- Starts on the first loss: 10,300 at the start, the peak is the start.
    ('last five days', 4, null,
     '{"return_pct": -0.15, "max_drawdown_pct": 4.59, "start_balance": 10300, "end_balance": 13285, "net_result": -15,
       "money_in": 5000, "money_out": 2000, "trades": 3, "wins": 1, "losses": 2, "win_rate_pct": 33.33,
       "profit_factor": 0.98, "gross_profit": 590, "gross_loss": 605, "expectancy": -5.00, "avg_holding_seconds": 6600}',
     'USDJPY', 'EURUSD', 5),
    -- One trade: no loss, so no profit factor; it is both the best and the worst.
    ('a single trade', 5, 5,
     '{"return_pct": 3.00, "max_drawdown_pct": 0.00, "start_balance": 10000, "end_balance": 10300, "net_result": 300,
       "money_in": 0, "money_out": 0, "trades": 1, "wins": 1, "losses": 0, "win_rate_pct": 100.00,
       "profit_factor": null, "gross_profit": 300, "gross_loss": 0, "expectancy": 300.00, "avg_holding_seconds": 7200}',
     'EURUSD', 'EURUSD', 1),
    -- Two losers in a row (the deposit between them is not a gain): profit factor 0.
    ('all losers', 4, 3,
     '{"return_pct": -4.59, "max_drawdown_pct": 4.59, "start_balance": 10300, "end_balance": 14695, "net_result": -605,
       "money_in": 5000, "money_out": 0, "trades": 2, "wins": 0, "losses": 2, "win_rate_pct": 0.00,
       "profit_factor": 0.00, "gross_profit": 0, "gross_loss": 605, "expectancy": -302.50, "avg_holding_seconds": 2700}',
     'GBPUSD', 'EURUSD', 2),
    ('no activity', 1, 0,
     '{"return_pct": 0.00, "max_drawdown_pct": 0.00, "start_balance": 13285, "end_balance": 13285, "net_result": 0,
       "money_in": 0, "money_out": 0, "trades": 0, "wins": 0, "losses": 0, "win_rate_pct": null,
       "profit_factor": null, "gross_profit": 0, "gross_loss": 0, "expectancy": null, "avg_holding_seconds": null}',
     null, null, 2)
  ) as t(what, from_ago, to_ago, want, best, worst, days) loop
    doc := public.get_my_performance(v.sub_id, v_today - c.from_ago, v_today - c.to_ago, 'UTC');
    s := doc->'summary';
    for k in select * from jsonb_each(c.want) loop
      perform kv_test.check_eq(s->k.key, k.value, c.what || ': ' || k.key);
    end loop;
    perform kv_test.check_eq(s->'best_trade'->>'symbol', c.best, c.what || ': best trade');
    perform kv_test.check_eq(s->'worst_trade'->>'symbol', c.worst, c.what || ': worst trade');
    perform kv_test.check_eq(jsonb_array_length(doc->'curve'), c.days, c.what || ': days on the curve');
    -- The calendar's days add up to the period's result, and the curve ends on the return.
    perform kv_test.check_eq((select sum((d->>'result')::numeric) from jsonb_array_elements(doc->'curve') d),
                             (s->>'net_result')::numeric, c.what || ': daily results add up');
    perform kv_test.check_eq(doc->'curve'->-1->'return_pct', s->'return_pct', c.what || ': curve ends on the return');
    -- Up to today, return and drawdown are the leader profiles' own.
    if c.to_ago is null then
      perform kv_test.act_as_admin();
      perform kv_test.check_eq(
        (select jsonb_build_array(r.roi_pct, r.max_drawdown_pct) from kv_engine.strategy_risk(v.sub_id, v_today - c.from_ago, null) r),
        jsonb_build_array(s->'return_pct', s->'max_drawdown_pct'), c.what || ': same as strategy_risk');
      perform kv_test.act_as(v.user_id);
    end if;
  end loop;
  perform kv_test.act_as_admin();
end
$$;

-- The curve marks money moved (never counted as a result); per instrument; the weekday and
-- hour of close read in the asked time zone (Tokyo is UTC+9 all year).
do $$
declare
  v record := (select p from kv_test.perf p where name = 'trader');
  v_today date := (now() at time zone 'UTC')::date;
  doc jsonb;
begin
  perform kv_test.act_as(v.user_id);
  doc := public.get_my_performance(v.sub_id, v_today - 3, v_today - 2, 'Asia/Tokyo');
  perform kv_test.check_eq(
    (select jsonb_agg(jsonb_build_array(d->'balance', d->'flow', d->'result') order by d->>'day') from jsonb_array_elements(doc->'curve') d),
    '[[14695, 5000, -400], [13285, -2000, 590]]'::jsonb, 'balance, money moved and result per day');
  perform kv_test.check_eq(doc->'curve'->0->'day_return_pct', '-2.65'::jsonb, 'day return on the capital with the deposit');

  doc := public.get_my_performance(v.sub_id, null, null, 'Asia/Tokyo');
  perform kv_test.check_eq(doc->'instruments',
    '[{"symbol": "USDJPY", "trades": 1, "wins": 1, "net": 590}, {"symbol": "EURUSD", "trades": 2, "wins": 1, "net": -100},
      {"symbol": "GBPUSD", "trades": 1, "wins": 0, "net": -205}]'::jsonb, 'per instrument, best first');
  -- 10:00, 14:00, 16:00 and 20:00 UTC close at 19:00, 23:00, 01:00 and 05:00 in Tokyo.
  perform kv_test.check_eq(doc->'hours',
    '[{"hour": 1, "trades": 1, "net": -400}, {"hour": 5, "trades": 1, "net": 590},
      {"hour": 19, "trades": 1, "net": 300}, {"hour": 23, "trades": 1, "net": -205}]'::jsonb, 'per hour in Tokyo');
  perform kv_test.check_eq(doc->>'time_zone', 'Asia/Tokyo', 'time zone named in the answer');
  -- The two late trades close the next day in Tokyo: days -5, -4, -2 and -1 by UTC weekday.
  perform kv_test.check_eq(
    (select jsonb_object_agg(w->>'weekday', w->'net') from jsonb_array_elements(doc->'weekdays') w),
    (select jsonb_object_agg(d, net) from (
       select extract(isodow from v_today - x.ago)::text as d, sum(x.net) as net
       from (values (5, 300), (4, -205), (2, -400), (1, 590)) x(ago, net) group by 1) y),
    'per weekday in Tokyo');
  perform kv_test.act_as_admin();
end
$$;

-- A fresh account: funded, never traded.
do $$
declare
  v_user uuid := kv_test.new_user('fresh@performance.test');
  v_sub uuid := (select s.id from public.sub_accounts s join public.master_accounts m on m.id = s.master_account_id
                 where m.user_id = v_user and s.account_type = 'demo');
  doc jsonb;
begin
  perform kv_test.act_as(v_user);
  doc := public.get_my_performance(v_sub);
  perform kv_test.check_eq(doc->'summary'->'trades', '0'::jsonb, 'fresh: no trades');
  perform kv_test.check_eq(doc->'summary'->'return_pct', '0.00'::jsonb, 'fresh: no return');
  perform kv_test.check_eq(doc->'summary'->'money_in', '10000'::jsonb, 'fresh: the funding is money in');
  perform kv_test.check_eq(doc->'summary'->'best_trade', 'null'::jsonb, 'fresh: no best trade');
  perform kv_test.check_eq(doc->'instruments', '[]'::jsonb, 'fresh: no instruments');
  perform kv_test.check_eq(doc->'hours', '[]'::jsonb, 'fresh: no hours');
  perform kv_test.act_as_admin();
end
$$;

-- Only the owner reads a sub-account; bad arguments are refused with a reason.
do $$
declare
  v record := (select p from kv_test.perf p where name = 'trader');
  s record := (select p from kv_test.perf p where name = 'stranger');
  c record;
begin
  perform kv_test.act_as(s.user_id);
  perform kv_test.expect_error(format('select public.get_my_performance(%L)', v.sub_id), 'P0002',
                               'another user''s sub-account', 'not found');
  perform kv_test.expect_error(format('select public.get_my_performance(%L)', gen_random_uuid()), 'P0002',
                               'a sub-account that does not exist', 'not found');
  perform kv_test.act_as(v.user_id);
  for c in select * from (values
    ('UTC+3', 'a POSIX offset'), ('Mars/Olympus', 'an unknown zone'), ('', 'an empty zone')
  ) as t(zone, what) loop
    perform kv_test.expect_error(format('select public.get_my_performance(%L, null, null, %L)', v.sub_id, c.zone),
                                 '22023', c.what, 'time zone');
  end loop;
  perform kv_test.expect_error(format('select public.get_my_performance(%L, current_date + 5, null)', v.sub_id),
                               '22023', 'a period starting after today', 'starts after');
  perform kv_test.expect_error(format('select public.get_my_performance(%L, current_date - 2, current_date - 3)', v.sub_id),
                               '22023', 'a period ending before it starts', 'starts after');
  perform kv_test.act_as_admin();
  execute 'set role anon';
  perform kv_test.expect_error(format('select public.get_my_performance(%L)', v.sub_id), '42501', 'before sign-in');
  perform kv_test.act_as_admin();
  -- The building blocks stay closed to the API roles.
  perform kv_test.check(not has_function_privilege('authenticated', 'kv_engine.performance_report(uuid, date, date, text)', 'execute'),
                        'report is not callable directly');
  perform kv_test.check(not has_function_privilege('authenticated', 'kv_engine.closed_trades(uuid, date, date)', 'execute'),
                        'trades are not callable directly');
end
$$;
