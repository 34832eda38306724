-- The seeded broker: catalogue size and coverage, number rules that agree with
-- each other, starting prices on the tick grid, sessions for every instrument in
-- the right time zones, modules and tutorials.
\ir helpers.sql

do $$
declare
  n bigint;
  bad text;
begin
  select count(*) into n from public.instruments;
  perform kv_test.check(n >= 150, format('at least 150 instruments (%s)', n));

  -- Every kind of market a broker lists, by representative symbols.
  select string_agg(s, ', ') into bad
  from unnest(array['EURUSD', 'GBPUSD', 'USDJPY', 'EURGBP', 'GBPJPY', 'USDMXN', 'USDTRY', 'XAUUSD', 'XAGUSD',
                    'US500', 'DE40', 'JP225', 'USOIL', 'UKOIL', 'NGAS', 'WHEAT', 'COFFEE', 'BTCUSD', 'ETHUSD',
                    '#AAPL', '#SAP', '#HSBA']) s
  where not exists (select 1 from public.instruments where symbol = s);
  perform kv_test.check(bad is null, 'missing symbols: ' || coalesce(bad, ''));
  select string_agg(c, ', ') into bad
  from unnest(array['forex', 'metals', 'indices', 'commodities', 'crypto', 'shares']) c
  where (select count(*) from public.instruments where asset_class = c) < 4;
  perform kv_test.check(bad is null, 'thin asset classes: ' || coalesce(bad, ''));

  -- Number rules hold together: the tick is a multiple of the last digit, lots
  -- are on their step, margin rates are fractions, currencies are codes.
  select string_agg(symbol, ', ') into bad from public.instruments
  where tick_size is null or mod(tick_size, power(10::numeric, -digits)) <> 0
     or min_lot is null or lot_step is null or max_lot is null
     or mod(max_lot - min_lot, lot_step) <> 0 or max_lot < min_lot
     or stops_level is null or margin_rate_initial not between 0.001 and 0.5
     or contract_size <= 0;
  perform kv_test.check(bad is null, 'inconsistent number rules: ' || coalesce(bad, ''));

  -- Forex-type pairs: margin in the base, profit in the quote currency; JPY pairs 3 digits.
  select string_agg(symbol, ', ') into bad from public.instruments
  where asset_class = 'forex'
    and (calculation_type <> 'FOREX' or margin_currency <> left(symbol, 3) or profit_currency <> right(symbol, 3)
         or contract_size <> 100000 or digits <> case when right(symbol, 3) in ('JPY', 'HUF', 'THB') then 3 else 5 end);
  perform kv_test.check(bad is null, 'forex parameters: ' || coalesce(bad, ''));

  -- Equity CFDs: "#" symbols whose description ends with the ticker in parentheses.
  select string_agg(symbol, ', ') into bad from public.instruments
  where (symbol like '#%') <> (asset_class = 'shares')
     or (symbol like '#%' and description !~ ('\(' || substr(symbol, 2) || '\)$'));
  perform kv_test.check(bad is null, 'equity naming: ' || coalesce(bad, ''));
  perform kv_test.check((select count(*) >= 40 from public.instruments where symbol like '#%'), 'enough equity CFDs');

  -- Starting prices: one per instrument, on the tick grid, spread a positive
  -- multiple of the tick, and plausible levels for well-known markets.
  select string_agg(i.symbol, ', ') into bad
  from public.instruments i left join kv_meta.instrument_price_seed p on p.symbol = i.symbol
  where p.symbol is null or mod(p.price, i.tick_size) <> 0 or mod(p.spread, i.tick_size) <> 0
     or p.spread <= 0 or p.spread > p.price * 0.01 or scale(p.price) > i.digits;
  perform kv_test.check(bad is null, 'bad starting prices: ' || coalesce(bad, ''));
  select string_agg(symbol, ', ') into bad from kv_meta.instrument_price_seed
  where (symbol = 'EURUSD' and price not between 0.9 and 1.4)
     or (symbol = 'USDJPY' and price not between 100 and 200)
     or (symbol = 'XAUUSD' and price not between 1500 and 6000)
     or (symbol = 'BTCUSD' and price not between 10000 and 250000);
  perform kv_test.check(bad is null, 'implausible levels: ' || coalesce(bad, ''));
  -- Crosses agree with the majors (EURJPY = EURUSD x USDJPY within a few pips).
  perform kv_test.check((
    select abs(j.price - e.price * u.price) < 0.05
    from kv_meta.instrument_price_seed j, kv_meta.instrument_price_seed e, kv_meta.instrument_price_seed u
    where j.symbol = 'EURJPY' and e.symbol = 'EURUSD' and u.symbol = 'USDJPY'), 'cross rates consistent');

  -- Ids are the stable name-based UUIDs of the symbols, and the display order is total.
  select string_agg(symbol, ', ') into bad from public.instruments
  where id <> extensions.uuid_generate_v5('6f1c2a4e-8f0b-5d7a-9c3e-4b2d1a0e9f57', 'instrument:' || symbol)::text;
  perform kv_test.check(bad is null, 'unstable ids: ' || coalesce(bad, ''));
  perform kv_test.check((select count(distinct sort_order) = count(*) from public.instruments), 'distinct sort order');
  perform kv_test.check_eq((select symbol from public.instruments order by sort_order limit 1), 'EURUSD', 'EURUSD first');
end
$$;

-- Sessions: every instrument has some; no row runs overnight; rows of one
-- instrument share a time zone and never overlap.
do $$
declare
  bad text;
  hours numeric;
begin
  select string_agg(i.symbol, ', ') into bad from public.instruments i
  where not exists (select 1 from public.instrument_sessions s
                    where s.instrument_id = i.id and s.session_type = 'trade' and s.is_enabled);
  perform kv_test.check(bad is null, 'instruments without sessions: ' || coalesce(bad, ''));

  select string_agg(distinct i.symbol, ', ') into bad
  from public.instrument_sessions a
  join public.instrument_sessions b on b.instrument_id = a.instrument_id and b.day_of_week = a.day_of_week
   and b.id <> a.id and b.start_time < a.end_time and a.start_time < b.end_time
  join public.instruments i on i.id = a.instrument_id;
  perform kv_test.check(bad is null, 'overlapping sessions: ' || coalesce(bad, ''));

  select string_agg(i.symbol, ', ') into bad
  from public.instruments i
  where (select count(distinct timezone) from public.instrument_sessions s where s.instrument_id = i.id) <> 1
     or exists (select 1 from public.instrument_sessions s where s.instrument_id = i.id
                and not exists (select 1 from pg_timezone_names z where z.name = s.timezone));
  perform kv_test.check(bad is null, 'time zones: ' || coalesce(bad, ''));

  -- Forex follows the New York close: Sunday 17:00 to Friday 17:00 New York time, 120 hours a week.
  select string_agg(i.symbol, ', ') into bad from public.instruments i
  where i.asset_class = 'forex'
    and (select sum(extract(epoch from (s.end_time - s.start_time))) / 3600 from public.instrument_sessions s
          where s.instrument_id = i.id) <> 120
     or i.asset_class = 'forex' and not exists (select 1 from public.instrument_sessions s where s.instrument_id = i.id
                and s.day_of_week = 'sunday' and s.start_time = '17:00' and s.timezone = 'America/New_York')
     or i.asset_class = 'forex' and not exists (select 1 from public.instrument_sessions s where s.instrument_id = i.id
                and s.day_of_week = 'friday' and s.end_time = '17:00' and s.timezone = 'America/New_York')
     or i.asset_class = 'forex' and exists (select 1 from public.instrument_sessions s where s.instrument_id = i.id
                and s.day_of_week = 'saturday');
  perform kv_test.check(bad is null, 'forex week: ' || coalesce(bad, ''));

  -- Crypto trades every day around the clock.
  select string_agg(i.symbol, ', ') into bad from public.instruments i
  where i.asset_class = 'crypto'
    and (select count(*) from public.instrument_sessions s where s.instrument_id = i.id
          and s.start_time = '00:00' and s.end_time = '24:00') <> 7;
  perform kv_test.check(bad is null, 'crypto every day: ' || coalesce(bad, ''));

  -- Equities trade on weekdays only, in their exchange's hours and zone.
  select string_agg(i.symbol, ', ') into bad from public.instruments i
  where i.asset_class = 'shares'
    and exists (select 1 from public.instrument_sessions s where s.instrument_id = i.id
                and s.day_of_week in ('saturday', 'sunday'));
  perform kv_test.check(bad is null, 'equities at weekends: ' || coalesce(bad, ''));
  perform kv_test.check((select bool_and(s.timezone = 'America/New_York' and s.start_time = '09:30' and s.end_time = '16:00')
                         from public.instrument_sessions s join public.instruments i on i.id = s.instrument_id
                         where i.symbol = '#AAPL'), 'US shares 09:30-16:00 New York');
  perform kv_test.check((select bool_and(s.timezone = 'Europe/Berlin' and s.start_time = '09:00' and s.end_time = '17:30')
                         from public.instrument_sessions s join public.instruments i on i.id = s.instrument_id
                         where i.symbol = '#SAP'), 'Xetra 09:00-17:30 Berlin');
  perform kv_test.check((select bool_and(s.timezone = 'Europe/London')
                         from public.instrument_sessions s join public.instruments i on i.id = s.instrument_id
                         where i.symbol = '#HSBA'), 'London shares in London time');
end
$$;

-- Modules: every known module, all visible; a user without overrides sees them all.
do $$
declare
  u uuid := kv_test.new_user('modules@example.com');
  bad text;
begin
  select string_agg(k, ', ') into bad
  from unnest(array['leaders', 'social', 'tournaments', 'tutorials', 'support', 'agent-ia']) k
  where not exists (select 1 from public.dozezevud_modules m where m.module_key = k and m.is_visible);
  perform kv_test.check(bad is null, 'modules missing or hidden: ' || coalesce(bad, ''));

  insert into public.user_dozezevud_modules (user_id, module_key, is_visible) values (u, 'tournaments', false);
  perform kv_test.act_as(u);
  perform kv_test.check_eq((select count(*) from public.my_dozezevud_modules where is_visible), 5::bigint, 'override applies');
  perform kv_test.check_eq((select is_visible from public.my_dozezevud_modules where module_key = 'tournaments'), false, 'own override');
  perform kv_test.act_as_admin();
  perform kv_test.act_as(kv_test.new_user('other@example.com'));
  perform kv_test.check_eq((select count(*) from public.my_dozezevud_modules where is_visible), 6::bigint, 'others unaffected');
  perform kv_test.act_as_admin();
end
$$;

-- Tutorials: every course module at every level, the four known titles, and a
-- total order.
do $$
declare
  bad text;
begin
  select string_agg(m || '/' || l, ', ') into bad
  from unnest(array['Getting Started', 'Trading Basics', 'Copy Trading']) m
  cross join unnest(array['Amateur', 'Beginner', 'Intermediate', 'Advanced', 'Pro']) l
  where not exists (select 1 from public.tutorials t where t.module = m and t.level = l and t.is_active);
  perform kv_test.check(bad is null, 'missing tutorials: ' || coalesce(bad, ''));
  select string_agg(k, ', ') into bad
  from unnest(array['How to use the platform?', 'Placing your first trade', 'Understanding Copy Trading',
                    'Becoming a Copy Provider']) k
  where not exists (select 1 from public.tutorials where title = k);
  perform kv_test.check(bad is null, 'known titles missing: ' || coalesce(bad, ''));
  perform kv_test.check((select count(distinct sort_order) = count(*) and bool_and(video_url ~ '^https://')
                         from public.tutorials), 'ordered, with video addresses');
end
$$;

-- Other clients: traders with valid public names, one funded real account each,
-- published strategies, closed trades on the tick grid whose results add up, and
-- a ranking with people in it.
do $$
declare
  bad text;
begin
  perform kv_test.check((select count(*) >= 20 from auth.users where email like '%@traders.korvane.example'), 'community traders');
  select string_agg(u.email, ', ') into bad
  from auth.users u join public.user_public_profiles p on p.user_id = u.id
  where u.email like '%@traders.korvane.example'
    and (p.username is null or p.display_name is null or p.country_code is null
         or (select count(*) from public.sub_accounts s join public.master_accounts m on m.id = s.master_account_id
              where m.user_id = u.id and s.account_type = 'real' and s.balance > 0) <> 1);
  perform kv_test.check(bad is null, 'incomplete traders: ' || coalesce(bad, ''));
  perform kv_test.check((select count(*) >= 5 from public.sub_accounts
                         where is_copy_provider and copy_title is not null and copy_default_fee_rate between 0 and 50
                           and copy_visibility = 'public'), 'published strategies');

  select string_agg(distinct p.symbol, ', ') into bad
  from public.positions p join public.instruments i on i.id = p.instrument_id
  where mod(p.avg_entry_price, i.tick_size) <> 0 or mod(p.close_price, i.tick_size) <> 0
     or mod(p.quantity_lots - i.min_lot, i.lot_step) <> 0 or p.quantity_lots < i.min_lot or p.quantity_lots > i.max_lot
     or p.closed_at <= p.opened_at or p.closed_at > now() or p.updated_at <> p.closed_at
     or sign(p.pnl_closed) <> sign((p.close_price - p.avg_entry_price) * case p.side when 'buy' then 1 else -1 end);
  perform kv_test.check(bad is null, 'implausible seeded trades: ' || coalesce(bad, ''));

  perform kv_test.check((select count(*) >= 20 from public.leaderboard_weekly where period_start = date '1970-01-01'), 'all-time ranking');
  perform kv_test.check((select count(*) >= 10 from public.query_leaderboard_custom(
                           (now() at time zone 'UTC')::date - 30, (now() at time zone 'UTC')::date + 1)), 'last 30 days ranking');
  perform kv_test.check((select bool_or(is_vip) and bool_or(is_copy_provider) from public.leaderboard_weekly
                         where period_start = date '1970-01-01'), 'certified traders and providers ranked');
end
$$;

-- Seeded traders stay within the limits the broker enforces on everyone else: copiers
-- within the provider's own maximum, fee, minimum equity, title and description within
-- the copy settings' bounds, providers real and verified, balances funded.
do $$
declare
  bad text;
begin
  select string_agg(format('%s (%s)', coalesce(copy_title, id::text), rule), '; ') into bad from (
    select s.id, s.copy_title, r.rule
    from public.sub_accounts s
    join public.master_accounts m on m.id = s.master_account_id
    cross join lateral (values
      ('copiers above the maximum', s.copy_max_followers is not null and s.copy_followers_count > s.copy_max_followers),
      ('negative copiers', s.copy_followers_count < 0),
      ('copiers without a strategy', not s.is_copy_provider and s.copy_followers_count > 0),
      ('maximum below one', s.copy_max_followers < 1),
      ('fee outside 0..50', s.copy_default_fee_rate not between 0 and 50),
      ('negative minimum equity', s.copy_min_equity < 0),
      ('title over six words or 100 characters',
       array_length(regexp_split_to_array(btrim(s.copy_title), '\s+'), 1) > 6 or char_length(s.copy_title) > 100),
      ('description over 500 characters', char_length(s.copy_description) > 500),
      ('provider not real', s.is_copy_provider and s.account_type <> 'real'),
      ('provider without verified identity', s.is_copy_provider and m.kyc_status <> 'approved'),
      ('real account not funded', s.account_type = 'real' and s.balance <= 0)
    ) as r(rule, broken)
    where r.broken
  ) x;
  perform kv_test.check(bad is null, 'seeded accounts break the broker''s limits: ' || coalesce(bad, ''));
  -- Some strategy still has room, so a new user can start copying.
  perform kv_test.check(exists (select 1 from public.sub_accounts where is_copy_provider and copy_visibility = 'public'
                                and copy_followers_count < coalesce(copy_max_followers, 2147483647)),
                        'a public strategy with room for a copier');
end
$$;
