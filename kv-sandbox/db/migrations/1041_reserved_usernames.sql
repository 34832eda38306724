-- Reserved names (kv_meta.reserved_usernames) hold for every write a user
-- makes, not only for the availability check the terminal asks first: a plain
-- update must not make anyone "admin" or "support". Staff tools writing as
-- service_role or as the owner may still assign them.
create or replace function kv_meta.refuse_reserved_username() returns trigger
language plpgsql security definer set search_path = '' as $$
begin
  if new.username is not null
     and current_setting('role', true) in ('anon', 'authenticated')
     and (tg_op = 'INSERT' or lower(new.username) is distinct from lower(old.username))
     and exists (select 1 from kv_meta.reserved_usernames r where r.username = lower(new.username)) then
    -- 23514 with the rule's constraint name: the terminal shows "breaks the rule".
    raise exception 'username "%" is reserved', new.username
      using errcode = 'check_violation', constraint = 'user_public_profiles_username_format',
            table = 'user_public_profiles', schema = 'public';
  end if;
  return new;
end
$$;

create trigger user_public_profiles_reserved_username
  before insert or update of username on public.user_public_profiles
  for each row execute function kv_meta.refuse_reserved_username();
