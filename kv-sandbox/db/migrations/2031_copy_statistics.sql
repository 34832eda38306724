-- Figures of copy strategies, computed from the real positions and ledger rows.
-- A trade's result is net of its costs: pnl_closed + swap_accrued - commission_accrued.

-- Headline figures of each listed sub-account: trades, win rate, profit, return on the
-- capital it started from, the deepest fall of its daily closing balance from a previous
-- peak (percent), and a risk score 1..10 from the volatility of its daily returns.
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
  closed as (
    select p.sub_account_id, coalesce(p.closed_at, p.updated_at) as at,
           coalesce(p.pnl_closed, 0) + coalesce(p.swap_accrued, 0) - coalesce(p.commission_accrued, 0) as net
    from public.positions p
    where p.sub_account_id = any (p_subs) and p.status = 'closed'
  ),
  totals as (
    select c.sub_account_id, count(*) as trades, count(*) filter (where c.net > 0) as wins, sum(c.net) as profit
    from closed c group by c.sub_account_id
  ),
  daily as (
    select c.sub_account_id, (c.at at time zone 'UTC')::date as day, sum(c.net) as net
    from closed c group by 1, 2
  ),
  curve as (
    select d.sub_account_id, d.day, d.net,
           (s.balance - coalesce(t.profit, 0)) + sum(d.net) over (partition by d.sub_account_id order by d.day) as value
    from daily d join subs s on s.id = d.sub_account_id left join totals t on t.sub_account_id = d.sub_account_id
  ),
  risk as (
    select c.sub_account_id,
           max(case when c.peak > 0 then (c.peak - c.value) / c.peak * 100 else 0 end) as max_dd,
           coalesce(stddev_samp(case when c.value - c.net > 0 then c.net / (c.value - c.net) * 100 end), 0) as vol
    from (select curve.*, max(curve.value) over (partition by curve.sub_account_id order by curve.day) as peak
          from curve) c
    group by c.sub_account_id
  )
  select s.id, s.user_id, s.login_number, s.account_type, s.currency, round(s.balance, 2),
         s.copy_title, s.copy_description, s.copy_visibility, s.is_copy_provider,
         coalesce(s.copy_default_fee_rate, s.performance_fee_pct, 0), s.copy_max_followers, coalesce(s.copy_min_equity, 0),
         s.copy_followers_count,
         coalesce(t.trades, 0), coalesce(t.wins, 0),
         case when coalesce(t.trades, 0) > 0 then round(t.wins::numeric * 100 / t.trades, 2) else 0 end,
         round(coalesce(t.profit, 0), 2),
         case when s.balance - coalesce(t.profit, 0) > 0
              then round(coalesce(t.profit, 0) / (s.balance - coalesce(t.profit, 0)) * 100, 2) else 0 end,
         round(coalesce(r.max_dd, 0), 2),
         least(10, greatest(1, ceil(coalesce(r.vol, 0))::integer))
  from subs s
  left join totals t on t.sub_account_id = s.id
  left join risk r on r.sub_account_id = s.id
$$;

-- Daily closing figures of one sub-account over the last p_days days, oldest first:
-- the balance at the end of each day (today's balance less what was booked after
-- it: trade results and money moved in or out), today's equity, and the return on
-- the balance the period started from.
create or replace function kv_engine.strategy_series(p_sub uuid, p_days integer, p_equity_now numeric)
returns table (day date, balance numeric, equity numeric, roi_pct numeric)
language sql stable
set search_path = ''
as $$
  with s as (select balance from public.sub_accounts where id = p_sub),
  days as (
    select g::date as day
    from generate_series((now() at time zone 'UTC')::date - (least(greatest(p_days, 2), 366) - 1),
                         (now() at time zone 'UTC')::date, interval '1 day') g
  ),
  moves as (
    select coalesce(p.closed_at, p.updated_at) as at,
           coalesce(p.pnl_closed, 0) + coalesce(p.swap_accrued, 0) - coalesce(p.commission_accrued, 0) as amount
    from public.positions p where p.sub_account_id = p_sub and p.status = 'closed'
    union all
    select l.created_at, l.amount from public.account_ledger l
    where l.sub_account_id = p_sub and l.type not in ('commission', 'swap')
  ),
  closing as (
    select d.day,
           (select s.balance from s) - coalesce((select sum(m.amount) from moves m
             where m.at >= ((d.day + 1)::timestamp at time zone 'UTC')), 0) as balance
    from days d
  ),
  base as (select c.balance from closing c order by c.day limit 1)
  select c.day, round(c.balance, 2),
         round(case when c.day = (now() at time zone 'UTC')::date then coalesce(p_equity_now, c.balance) else c.balance end, 2),
         case when (select b.balance from base b) > 0
              then round((case when c.day = (now() at time zone 'UTC')::date then coalesce(p_equity_now, c.balance)
                               else c.balance end - (select b.balance from base b)) / (select b.balance from base b) * 100, 2)
              else 0 end
  from closing c order by c.day
$$;

revoke all on function kv_engine.strategy_figures(uuid[]) from public;
revoke all on function kv_engine.strategy_series(uuid, integer, numeric) from public;
