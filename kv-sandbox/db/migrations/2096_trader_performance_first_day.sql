-- get_my_performance's curve starts on the first day the account had money or a result,
-- rather than on the empty days a long period reaches back over (a 30-day view of a week-old
-- account drew three weeks of zero balance). The figures are unchanged: those days had no
-- return.

-- The whole report for checked arguments (see public.get_my_performance): one JSON
-- document, so the page reads every figure from one snapshot.
create or replace function kv_engine.performance_report(p_sub uuid, p_from date, p_to date, p_time_zone text)
returns jsonb
language sql stable
set search_path = ''
as $$
  with days as (
    select x.day, x.balance, x.flow, x.result, x.day_return, x.growth
    from kv_engine.strategy_returns(p_sub, p_from, null) x
    where x.day <= p_to
  ),
  -- A period reaching back before the account had anything starts on its first day with
  -- money or a result (the last day when there is none), not on a run of empty days.
  r as (
    select d.* from days d
    where d.day >= coalesce((select min(d2.day) from days d2 where d2.balance <> 0 or d2.flow <> 0 or d2.result <> 0),
                            (select max(d3.day) from days d3))
  ),
  -- Deepest fall of the chained growth from its running peak (the start counts as a peak
  -- of 1), the measure strategy_risk takes over the same returns.
  peaks as (select r.*, greatest(1, max(r.growth) over (order by r.day)) as peak from r),
  money as (
    select (select r1.balance - r1.result - r1.flow from r r1 order by r1.day limit 1) as start_balance,
           (select r2.balance from r r2 order by r2.day desc limit 1) as end_balance,
           (select r3.growth from r r3 order by r3.day desc limit 1) as growth,
           coalesce(sum(r.result), 0) as result,
           coalesce(sum(r.flow) filter (where r.flow > 0), 0) as money_in,
           coalesce(-sum(r.flow) filter (where r.flow < 0), 0) as money_out
    from r
  ),
  t as (select * from kv_engine.closed_trades(p_sub, p_from, p_to)),
  totals as (
    select count(*) as trades,
           count(*) filter (where t.net > 0) as wins,
           count(*) filter (where t.net < 0) as losses,
           coalesce(sum(t.net) filter (where t.net > 0), 0) as gross_profit,
           coalesce(-sum(t.net) filter (where t.net < 0), 0) as gross_loss,
           avg(t.net) as expectancy,
           avg(t.held_seconds) as held
    from t
  ),
  best as (select t.* from t order by t.net desc, t.closed_at limit 1),
  worst as (select t.* from t order by t.net asc, t.closed_at limit 1),
  local as (select t.net, t.closed_at at time zone p_time_zone as at from t)
  select jsonb_build_object(
    'from', (select min(r.day) from r),
    'to', p_to,
    'time_zone', p_time_zone,
    'summary', (
      select jsonb_build_object(
        'return_pct', round((coalesce(m.growth, 1) - 1) * 100, 2),
        'max_drawdown_pct', (select round(greatest(coalesce(max((p.peak - p.growth) / p.peak), 0), 0) * 100, 2) from peaks p),
        'start_balance', round(coalesce(m.start_balance, 0), 2),
        'end_balance', round(coalesce(m.end_balance, 0), 2),
        'net_result', round(m.result, 2),
        'money_in', round(m.money_in, 2),
        'money_out', round(m.money_out, 2),
        'trades', k.trades,
        'wins', k.wins,
        'losses', k.losses,
        'win_rate_pct', case when k.trades > 0 then round(k.wins::numeric * 100 / k.trades, 2) end,
        -- No losing trade: the ratio has no value (the page says so) rather than a made-up one.
        'profit_factor', case when k.gross_loss > 0 then round(k.gross_profit / k.gross_loss, 2) end,
        'gross_profit', round(k.gross_profit, 2),
        'gross_loss', round(k.gross_loss, 2),
        'expectancy', round(k.expectancy, 2),
        'avg_holding_seconds', round(k.held),
        'best_trade', (select jsonb_build_object('ticket', b.ticket, 'symbol', b.symbol, 'side', b.side,
                                                 'net', round(b.net, 2), 'closed_at', b.closed_at) from best b),
        'worst_trade', (select jsonb_build_object('ticket', w.ticket, 'symbol', w.symbol, 'side', w.side,
                                                  'net', round(w.net, 2), 'closed_at', w.closed_at) from worst w))
      from money m cross join totals k),
    'curve', coalesce((
      select jsonb_agg(jsonb_build_object(
               'day', r.day, 'balance', round(r.balance, 2), 'flow', round(r.flow, 2), 'result', round(r.result, 2),
               'day_return_pct', round(r.day_return * 100, 2), 'return_pct', round((r.growth - 1) * 100, 2))
             order by r.day)
      from r), '[]'::jsonb),
    'instruments', coalesce((
      select jsonb_agg(jsonb_build_object('symbol', i.symbol, 'trades', i.trades, 'wins', i.wins, 'net', i.net)
             order by i.net desc, i.symbol)
      from (select t.symbol, count(*) as trades, count(*) filter (where t.net > 0) as wins, round(sum(t.net), 2) as net
            from t group by t.symbol) i), '[]'::jsonb),
    'weekdays', coalesce((
      select jsonb_agg(jsonb_build_object('weekday', w.d, 'trades', w.trades, 'net', w.net) order by w.d)
      from (select extract(isodow from l.at)::int as d, count(*) as trades, round(sum(l.net), 2) as net
            from local l group by 1) w), '[]'::jsonb),
    'hours', coalesce((
      select jsonb_agg(jsonb_build_object('hour', h.h, 'trades', h.trades, 'net', h.net) order by h.h)
      from (select extract(hour from l.at)::int as h, count(*) as trades, round(sum(l.net), 2) as net
            from local l group by 1) h), '[]'::jsonb))
$$;
