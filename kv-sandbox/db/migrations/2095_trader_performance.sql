-- A trader's own statistics for one of their sub-accounts over a period. The curve, the
-- period's return and its drawdown read kv_engine.strategy_returns, the series the leader
-- profiles are drawn from, so a leader looking at their own page sees the figures their
-- followers see. Days are UTC days, as there; only the weekday and hour breakdown is read
-- in the caller's time zone.

-- Closed trades of one sub-account closed between two UTC days (inclusive; p_from null:
-- from the first), each net of its costs as strategy_returns counts it.
create or replace function kv_engine.closed_trades(p_sub uuid, p_from date, p_to date)
returns table (ticket bigint, symbol text, side text, net numeric, opened_at timestamptz, closed_at timestamptz,
               held_seconds numeric)
language sql stable
set search_path = ''
as $$
  select p.ticket, p.symbol, p.side,
         coalesce(p.pnl_closed, 0) + coalesce(p.swap_accrued, 0) - coalesce(p.commission_accrued, 0),
         p.opened_at, p.closed_at,
         -- A clock step back must not make a negative holding time.
         greatest(extract(epoch from p.closed_at - p.opened_at), 0)
  from public.positions p
  where p.sub_account_id = p_sub and p.status = 'closed'
    -- Bounds on closed_at itself, so the history index serves the range.
    and (p_from is null or p.closed_at >= p_from::timestamp at time zone 'UTC')
    and p.closed_at < (p_to + 1)::timestamp at time zone 'UTC'
$$;

-- The whole report for checked arguments (see public.get_my_performance): one JSON
-- document, so the page reads every figure from one snapshot.
create or replace function kv_engine.performance_report(p_sub uuid, p_from date, p_to date, p_time_zone text)
returns jsonb
language sql stable
set search_path = ''
as $$
  with r as (
    select x.day, x.balance, x.flow, x.result, x.day_return, x.growth
    from kv_engine.strategy_returns(p_sub, p_from, null) x
    where x.day <= p_to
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

-- The terminal's call: the caller's own sub-account, a period of UTC days (p_from null:
-- since the account's first day; p_to null or later than today: today) and the IANA time
-- zone the weekday and hour breakdown is read in. Another user's sub-account is "not
-- found", the same answer as one that does not exist, so ids cannot be probed.
create or replace function public.get_my_performance(
  p_sub_account_id uuid,
  p_from date default null,
  p_to date default null,
  p_time_zone text default 'UTC'
)
returns jsonb
language plpgsql stable security definer
set search_path = ''
as $$
declare
  v_today date := (now() at time zone 'UTC')::date;
  v_to date := least(coalesce(p_to, v_today), v_today);
  v_sub public.sub_accounts%rowtype;
begin
  select s.* into v_sub
  from public.sub_accounts s join public.master_accounts m on m.id = s.master_account_id
  where s.id = p_sub_account_id and m.user_id = auth.uid();
  if not found then
    raise exception 'sub-account not found' using errcode = 'no_data_found';
  end if;
  -- Names only (Europe/Paris, UTC): a POSIX offset such as UTC+3 would be read with the
  -- sign the other way round.
  if p_time_zone is null or not exists (select 1 from pg_catalog.pg_timezone_names z where z.name = p_time_zone) then
    raise exception 'unknown time zone: %', coalesce(p_time_zone, 'null')
      using errcode = 'invalid_parameter_value', hint = 'Send an IANA time zone name such as Europe/Paris';
  end if;
  if p_from is not null and p_from > v_to then
    raise exception 'the period starts after it ends (% > %)', p_from, v_to
      using errcode = 'invalid_parameter_value';
  end if;
  return kv_engine.performance_report(v_sub.id, p_from, v_to, p_time_zone)
         || jsonb_build_object('sub_account_id', v_sub.id, 'login_number', v_sub.login_number,
                               'account_type', v_sub.account_type, 'currency', v_sub.currency);
end
$$;

revoke all on function kv_engine.closed_trades(uuid, date, date) from public;
revoke all on function kv_engine.performance_report(uuid, date, date, text) from public;
revoke all on function public.get_my_performance(uuid, date, date, text) from public, anon;
grant execute on function public.get_my_performance(uuid, date, date, text) to authenticated;
