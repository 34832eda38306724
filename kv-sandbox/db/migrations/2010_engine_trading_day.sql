-- A trading day like a real broker's: trading costs per instrument, forex weeks at
-- the New York close, and sub-accounts margined at their own leverage.

-- Sub-accounts carry their leverage: a 1:100 account is margined at 1:100 (or the
-- instrument's own rate when that is higher). Sign-up and the demo user take the
-- default; rows made before take it too.
alter table public.sub_accounts alter column leverage_enforced set default true;
update public.sub_accounts set leverage_enforced = true where not leverage_enforced;

-- Trading costs, as the broker's catalogue states them:
--   commission_per_lot  USD per round lot (charged when the position opens)
--   swap_long/short     points per lot and night, signed (negative = charged),
--                       booked at the daily rollover (22:00 UTC)
alter table public.instruments
  add column if not exists commission_per_lot numeric not null default 0 check (commission_per_lot >= 0),
  add column if not exists swap_long numeric not null default 0,
  add column if not exists swap_short numeric not null default 0;

-- Overnight rates from the currencies' policy rates (percent a year) and the
-- broker's markup; commission: forex $7 a round lot, equity CFDs $5, the others
-- trade on the spread alone.
with policy(currency, rate) as (
  values ('USD', 4.50), ('EUR', 2.50), ('GBP', 4.25), ('JPY', 0.50), ('CHF', 0.25), ('AUD', 3.85),
         ('NZD', 3.50), ('CAD', 2.75), ('SEK', 2.25), ('NOK', 4.25), ('DKK', 2.35), ('PLN', 5.25),
         ('CZK', 3.50), ('HUF', 6.50), ('TRY', 42.0), ('MXN', 8.50), ('ZAR', 7.25), ('SGD', 2.50),
         ('HKD', 4.50), ('CNH', 3.00), ('ILS', 4.50), ('THB', 1.75), ('XAU', 0.00), ('XAG', 0.00),
         ('XPT', 0.00), ('XPD', 0.00)
), markup(pct) as (values (2.5)),
priced as (
  select i.id, lower(coalesce(i.asset_class, '')) as cls, i.contract_size,
         coalesce(nullif(i.tick_size, 0), power(10::numeric, -i.digits)) as point, s.price,
         b.rate as base_rate, q.rate as quote_rate
  from public.instruments i
  join kv_meta.instrument_price_seed s on s.symbol = i.symbol
  left join policy b on b.currency = left(i.symbol, 3)
  left join policy q on q.currency = substr(i.symbol, 4, 3)
),
rates as (
  select id, cls,
         -- percent a year earned (+) or paid (-) holding the instrument long and short
         case when cls in ('forex', 'metals') and base_rate is not null and quote_rate is not null
                then base_rate - quote_rate - (select pct from markup)
              when cls = 'crypto' then -18.0
              else -(4.50 + (select pct from markup)) end as long_pct,
         case when cls in ('forex', 'metals') and base_rate is not null and quote_rate is not null
                then quote_rate - base_rate - (select pct from markup)
              when cls = 'crypto' then -12.0
              else 4.50 - (select pct from markup) end as short_pct,
         price, point
  from priced
)
update public.instruments i
set swap_long = round(r.long_pct / 100 / 360 * r.price / r.point, 2),
    swap_short = round(r.short_pct / 100 / 360 * r.price / r.point, 2),
    commission_per_lot = case r.cls when 'forex' then 7 when 'shares' then 5 else 0 end
from rates r
where r.id = i.id;

-- The forex week follows the New York close: Sunday 17:00 to Friday 17:00 in New
-- York (22:00 UTC in winter, 21:00 UTC in summer), like the daily bars.
delete from public.instrument_sessions s
using public.instruments i
where s.instrument_id = i.id and s.session_type = 'trade' and lower(coalesce(i.asset_class, '')) = 'forex';
insert into public.instrument_sessions (instrument_id, session_type, is_enabled, day_of_week, start_time, end_time, timezone)
select i.id, 'trade', true, d.day, d.start_time, d.end_time, 'America/New_York'
from public.instruments i
cross join (values ('sunday', time '17:00', time '24:00'), ('monday', time '00:00', time '24:00'),
                   ('tuesday', time '00:00', time '24:00'), ('wednesday', time '00:00', time '24:00'),
                   ('thursday', time '00:00', time '24:00'), ('friday', time '00:00', time '17:00'))
  as d(day, start_time, end_time)
where lower(coalesce(i.asset_class, '')) = 'forex';

-- The last daily rollover the engine has booked (epoch milliseconds), kept with its
-- other settings so that a restart neither repeats nor skips a night.
insert into kv_engine.settings (name, value)
values ('last_rollover_ms', ((floor((extract(epoch from now()) - 79200) / 86400) * 86400 + 79200) * 1000)::bigint::text)
on conflict (name) do nothing;
