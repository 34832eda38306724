-- get_my_performance checks the time zone by its form and by using it instead of looking it
-- up in pg_timezone_names: that view reads every zone file on each call, 0.4 s of a 0.5 s
-- answer on a busy two-core machine.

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
  -- sign the other way round. A region/city name is then looked up by using it, not in
  -- pg_timezone_names, which reads every zone file on each call.
  if p_time_zone is null or p_time_zone !~ '^([A-Za-z][A-Za-z0-9_+-]*(/[A-Za-z0-9_+-]+)+|UTC|GMT)$' then
    raise exception 'unknown time zone: %', coalesce(p_time_zone, 'null')
      using errcode = 'invalid_parameter_value', hint = 'Send an IANA time zone name such as Europe/Paris';
  end if;
  begin
    perform now() at time zone p_time_zone;
  exception when invalid_parameter_value then
    raise exception 'unknown time zone: %', p_time_zone
      using errcode = 'invalid_parameter_value', hint = 'Send an IANA time zone name such as Europe/Paris';
  end;
  if p_from is not null and p_from > v_to then
    raise exception 'the period starts after it ends (% > %)', p_from, v_to
      using errcode = 'invalid_parameter_value';
  end if;
  return kv_engine.performance_report(v_sub.id, p_from, v_to, p_time_zone)
         || jsonb_build_object('sub_account_id', v_sub.id, 'login_number', v_sub.login_number,
                               'account_type', v_sub.account_type, 'currency', v_sub.currency);
end
$$;
