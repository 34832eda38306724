-- Strategy figures from trading results only. A deposit, withdrawal, transfer or fee moves
-- the balance but is no gain or loss of the strategy: each day's return is its trading
-- result on the capital it worked with (the previous close plus the day's money moved in
-- or out, counted at the start of the day), and the returns are chained (time-weighted).
-- Return, drawdown, volatility, Sharpe ratio and risk score all come from those returns,
-- so a card, a profile and the statistics overlay read one and the same figure.

-- One row per UTC day from p_from (null: the account's first day) to today: closing
-- balance, equity (today's is p_equity_now when given), money moved in or out, trading
-- result, the capital the day worked with, the day's return (fraction) and the chained
-- growth of 1 since p_from.
-- Trading result = closed positions net of their costs, on the day they close, plus the
-- commission and swap rows of positions still open; every other ledger row is money moved.
create or replace function kv_engine.strategy_returns(p_sub uuid, p_from date, p_equity_now numeric)
returns table (day date, balance numeric, equity numeric, flow numeric, result numeric, capital numeric,
               day_return numeric, growth numeric)
language sql stable
set search_path = ''
as $$
  with acct as (select s.balance, s.created_at from public.sub_accounts s where s.id = p_sub),
  moves as (
    select (coalesce(p.closed_at, p.updated_at) at time zone 'UTC')::date as day,
           coalesce(p.pnl_closed, 0) + coalesce(p.swap_accrued, 0) - coalesce(p.commission_accrued, 0) as result,
           0::numeric as flow
    from public.positions p where p.sub_account_id = p_sub and p.status = 'closed'
    union all
    select (l.created_at at time zone 'UTC')::date,
           case when l.type in ('commission', 'swap') then l.amount else 0 end,
           case when l.type in ('commission', 'swap') then 0 else l.amount end
    from public.account_ledger l left join public.positions p on p.id = l.position_id
    where l.sub_account_id = p_sub
      and not (l.type in ('commission', 'swap') and p.status is not distinct from 'closed')
  ),
  daily as (select m.day, sum(m.result) as result, sum(m.flow) as flow from moves m group by m.day),
  bounds as (
    select coalesce(p_from, least((select min(d.day) from daily d),
                                  (select (a.created_at at time zone 'UTC')::date from acct a))) as first_day,
           (now() at time zone 'UTC')::date as last_day
  ),
  -- The balance before the first day: today's less everything booked since.
  opening as (
    select (select a.balance from acct a)
           - coalesce((select sum(d.result + d.flow) from daily d, bounds b where d.day >= b.first_day), 0) as balance
  ),
  series as (
    select g::date as day, coalesce(d.result, 0) as result, coalesce(d.flow, 0) as flow,
           (select o.balance from opening o)
             + sum(coalesce(d.result, 0) + coalesce(d.flow, 0)) over (order by g::date) as balance
    from bounds b
    cross join generate_series(b.first_day, b.last_day, interval '1 day') g
    left join daily d on d.day = g::date
    where exists (select 1 from acct)
  ),
  valued as (
    select s.day, s.result, s.flow, s.balance,
           case when s.day = (select b.last_day from bounds b) and p_equity_now is not null
                then p_equity_now else s.balance end as equity,
           coalesce(lag(s.balance) over (order by s.day), (select o.balance from opening o)) as start_balance
    from series s
  ),
  returns as (
    select v.*,
           case when v.start_balance + v.flow > 0
                then (v.equity - v.start_balance - v.flow) / (v.start_balance + v.flow) else 0 end as r
    from valued v
  )
  select r.day, r.balance, r.equity, r.flow, r.equity - r.balance + r.result, r.start_balance + r.flow, r.r,
         -- A wiped-out account stays at (nearly) nothing rather than failing the logarithm.
         exp(sum(ln(greatest(1 + r.r, 1e-12))) over (order by r.day))
  from returns r
  order by r.day
$$;

-- The figures of one window of strategy_returns: return and deepest fall of the chained
-- growth (percent), volatility of the daily returns (percent, days with capital only),
-- Sharpe ratio (annualised over calendar days, no risk-free rate) and a risk score 1..10
-- (one point per percent of daily volatility).
create or replace function kv_engine.strategy_risk(p_sub uuid, p_from date, p_equity_now numeric)
returns table (roi_pct numeric, max_drawdown_pct numeric, volatility_pct numeric, sharpe_ratio numeric,
               risk_score integer)
language sql stable
set search_path = ''
as $$
  with r as (
    select x.*, x.capital > 0 as counted,
           greatest(1, max(x.growth) over (order by x.day)) as peak
    from kv_engine.strategy_returns(p_sub, p_from, p_equity_now) x
  ),
  s as (
    select (select r2.growth from r r2 order by r2.day desc limit 1) as last_growth,
           max((r.peak - r.growth) / r.peak) as dd,
           avg(r.day_return) filter (where r.counted) as mean,
           stddev_samp(r.day_return) filter (where r.counted) as sd
    from r
  )
  select round((coalesce(s.last_growth, 1) - 1) * 100, 2),
         round(greatest(coalesce(s.dd, 0), 0) * 100, 2),
         round(coalesce(s.sd, 0) * 100, 2),
         case when coalesce(s.sd, 0) > 0 then round(s.mean / s.sd * sqrt(365::numeric), 2) else 0 end,
         least(10, greatest(1, ceil(coalesce(s.sd, 0) * 100)::integer))
  from s
$$;

-- Headline figures of each listed sub-account. Trades, win rate and profit count closed
-- trades net of their costs; return, drawdown and risk score are strategy_risk over the
-- whole history, at the stored balance.
create or replace function kv_engine.strategy_figures(p_subs uuid[])
returns table (
  sub_account_id    uuid,
  user_id           uuid,
  login_number      bigint,
  account_type      text,
  currency          text,
  balance           numeric,
  copy_title        text,
  copy_description  text,
  copy_visibility   text,
  is_copy_provider  boolean,
  performance_fee   numeric,
  max_followers     integer,
  min_equity        numeric,
  copiers_count     integer,
  total_trades      bigint,
  winning_trades    bigint,
  win_rate_pct      numeric,
  profit            numeric,
  return_percentage numeric,
  max_drawdown      numeric,
  risk_score        integer
)
language sql stable
set search_path = ''
as $$
  with subs as (
    select s.*, m.user_id
    from public.sub_accounts s join public.master_accounts m on m.id = s.master_account_id
    where s.id = any (p_subs)
  ),
  totals as (
    select p.sub_account_id, count(*) as trades,
           count(*) filter (where coalesce(p.pnl_closed, 0) + coalesce(p.swap_accrued, 0) - coalesce(p.commission_accrued, 0) > 0) as wins,
           sum(coalesce(p.pnl_closed, 0) + coalesce(p.swap_accrued, 0) - coalesce(p.commission_accrued, 0)) as profit
    from public.positions p
    where p.sub_account_id = any (p_subs) and p.status = 'closed'
    group by p.sub_account_id
  )
  select s.id, s.user_id, s.login_number, s.account_type, s.currency, round(s.balance, 2),
         s.copy_title, s.copy_description, s.copy_visibility, s.is_copy_provider,
         coalesce(s.copy_default_fee_rate, s.performance_fee_pct, 0), s.copy_max_followers, coalesce(s.copy_min_equity, 0),
         s.copy_followers_count,
         coalesce(t.trades, 0), coalesce(t.wins, 0),
         case when coalesce(t.trades, 0) > 0 then round(t.wins::numeric * 100 / t.trades, 2) else 0 end,
         round(coalesce(t.profit, 0), 2),
         k.roi_pct, k.max_drawdown_pct, k.risk_score
  from subs s
  left join totals t on t.sub_account_id = s.id
  cross join lateral kv_engine.strategy_risk(s.id, null, null) k
$$;

-- Daily closing figures of one sub-account over the last p_days days, oldest first:
-- balance, equity (today's live), and the time-weighted return since the first day.
create or replace function kv_engine.strategy_series(p_sub uuid, p_days integer, p_equity_now numeric)
returns table (day date, balance numeric, equity numeric, roi_pct numeric)
language sql stable
set search_path = ''
as $$
  select x.day, round(x.balance, 2), round(x.equity, 2), round((x.growth - 1) * 100, 2)
  from kv_engine.strategy_returns(
         p_sub, (now() at time zone 'UTC')::date - (least(greatest(p_days, 2), 366) - 1), p_equity_now) x
  order by x.day
$$;

revoke all on function kv_engine.strategy_returns(uuid, date, numeric) from public;
revoke all on function kv_engine.strategy_risk(uuid, date, numeric) from public;
revoke all on function kv_engine.strategy_figures(uuid[]) from public;
revoke all on function kv_engine.strategy_series(uuid, integer, numeric) from public;
