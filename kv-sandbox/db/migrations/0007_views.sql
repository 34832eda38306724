-- Derived views: the caller's module switches and the trader ranking.

-- Broker defaults merged with the caller's own overrides.
create view public.my_dozezevud_modules with (security_invoker = true) as
select m.module_key,
       coalesce(u.is_visible, m.is_visible) as is_visible,
       m.sort_order
from public.dozezevud_modules m
left join public.user_dozezevud_modules u
  on u.module_key = m.module_key and u.user_id = auth.uid();

-- Ranking of traders over [p_start, p_end): realised profit net of swap and
-- commission on positions closed (or partly closed) in the period. Reads every
-- user's rows, so it runs with its owner's rights and exposes only public figures:
-- the name the trader chose to show, country, avatar and counts.
create or replace function kv_meta.trader_ranking(p_start date, p_end date)
returns table (
  rank_position    bigint,
  user_id          uuid,
  display_name     text,
  country_code     text,
  avatar_url       text,
  profit           numeric,
  trades_count     bigint,
  winning_trades   bigint,
  losing_trades    bigint,
  copiers_count    bigint,
  is_copy_provider boolean,
  is_vip           boolean
)
language sql stable security definer
set search_path = ''
as $$
  with closed as (
    select m.user_id,
           coalesce(p.pnl_closed, 0) + coalesce(p.swap_accrued, 0) - coalesce(p.commission_accrued, 0) as net
    from public.positions p
    join public.sub_accounts s on s.id = p.sub_account_id
    join public.master_accounts m on m.id = s.master_account_id
    where p.pnl_closed is not null
      and coalesce(p.closed_at, p.updated_at) >= p_start::timestamp at time zone 'UTC'
      and coalesce(p.closed_at, p.updated_at) <  p_end::timestamp at time zone 'UTC'
      and m.status <> 'closed'
  ),
  per_user as (
    select c.user_id,
           sum(c.net)                        as profit,
           count(*)                          as trades_count,
           count(*) filter (where c.net > 0) as winning_trades,
           count(*) filter (where c.net < 0) as losing_trades
    from closed c
    group by c.user_id
  ),
  providers as (
    select m.user_id,
           sum(s.copy_followers_count)::bigint as copiers_count,
           bool_or(s.is_copy_provider)         as is_copy_provider
    from public.sub_accounts s
    join public.master_accounts m on m.id = s.master_account_id
    where s.status <> 'closed'
    group by m.user_id
  )
  select row_number() over (order by u.profit desc, u.trades_count desc, u.user_id) as rank_position,
         u.user_id,
         case
           when pr.show_real_name and nullif(btrim(pr.display_name), '') is not null then pr.display_name
           else pr.username
         end as display_name,
         pr.country_code,
         pr.avatar_url,
         round(u.profit, 2) as profit,
         u.trades_count,
         u.winning_trades,
         u.losing_trades,
         coalesce(pv.copiers_count, 0) as copiers_count,
         coalesce(pv.is_copy_provider, false) as is_copy_provider,
         coalesce(pr.is_vip, false) as is_vip
  from per_user u
  left join public.user_public_profiles pr on pr.user_id = u.user_id
  left join providers pv on pv.user_id = u.user_id
  where p_end > p_start
  order by 1
  limit 100
$$;

revoke all on function kv_meta.trader_ranking(date, date) from public;
grant execute on function kv_meta.trader_ranking(date, date) to authenticated, service_role;

-- Named "weekly" but read for four period starts (UTC): today, the Monday of this
-- week, the first of the month and 1970-01-01 (all time). Each branch only runs
-- when the caller's period_start filter can match it.
create view public.leaderboard_weekly as
with periods as (
  select p.period_start
  from (select (now() at time zone 'UTC')::date as today) t
  cross join lateral (values
    (t.today),
    (date_trunc('week', t.today)::date),
    (date_trunc('month', t.today)::date),
    (date '1970-01-01')
  ) as p(period_start)
  group by p.period_start
)
select periods.period_start, r.*
from periods
cross join lateral kv_meta.trader_ranking(
  periods.period_start,
  ((now() at time zone 'UTC')::date + 1)
) r;
