-- Public profiles, identity documents and the support chat.

create table public.user_public_profiles (
  user_id        uuid primary key references auth.users (id) on delete cascade,
  first_name     text check (char_length(first_name) <= 100),
  last_name      text check (char_length(last_name) <= 100),
  display_name   text check (char_length(display_name) <= 201),
  -- Null until the user picks one. The constraint names are part of the API:
  -- the terminal recognises "unique" (23505) and "username_format" (23514).
  username       text constraint user_public_profiles_username_key unique
                 constraint user_public_profiles_username_format check (username ~ '^[a-z][a-z0-9_]{2,19}$'),
  avatar_url     text check (char_length(avatar_url) <= 2048),
  country_code   text check (country_code ~ '^[a-z]{2}$'),
  date_of_birth  date check (date_of_birth between date '1900-01-01' and current_date),
  phone          text check (char_length(phone) <= 40),
  address        text check (char_length(address) <= 300),
  show_real_name boolean not null default true,
  -- Certified trader badge, granted by the broker.
  is_vip         boolean not null default false,
  created_at     timestamptz not null default now(),
  updated_at     timestamptz not null default now()
);

create table public.kyc_documents (
  id                uuid primary key default gen_random_uuid(),
  master_account_id uuid not null references public.master_accounts (id) on delete cascade,
  document_type     text not null check (document_type in ('id_front', 'id_back', 'utility_bill')),
  -- Storage path in bucket kyc-documents, under the owner's own folder.
  file_url          text not null
                    check (file_url like 'kyc/' || master_account_id::text || '/%' and file_url !~ '(^|/)\.\.(/|$)'),
  status            text not null default 'pending' check (status in ('pending', 'approved', 'rejected')),
  review_note       text,
  reviewed_at       timestamptz,
  created_at        timestamptz not null default now(),
  updated_at        timestamptz not null default now(),
  unique (master_account_id, document_type)
);

create table public.support_conversations (
  id                uuid primary key default gen_random_uuid(),
  user_id           uuid not null default auth.uid() references auth.users (id) on delete cascade,
  master_account_id uuid not null,
  status            text not null default 'open' check (status in ('open', 'pending', 'resolved', 'closed')),
  unread_user       integer not null default 0 check (unread_user >= 0),
  unread_admin      integer not null default 0 check (unread_admin >= 0),
  last_message_at   timestamptz,
  created_at        timestamptz not null default now(),
  updated_at        timestamptz not null default now(),
  foreign key (master_account_id, user_id) references public.master_accounts (id, user_id) on delete cascade
);
create index support_conversations_user_idx on public.support_conversations (user_id, created_at desc);

create table public.support_messages (
  id              uuid primary key default gen_random_uuid(),
  conversation_id uuid not null references public.support_conversations (id) on delete cascade,
  sender_type     text not null check (sender_type in ('user', 'admin')),
  sender_id       uuid,
  sender_name     text check (char_length(sender_name) <= 320),
  content         text not null default '' check (char_length(content) <= 20000),
  attachments     jsonb not null default '[]'::jsonb check (jsonb_typeof(attachments) = 'array'),
  is_internal     boolean not null default false,
  created_at      timestamptz not null default now()
);
create index support_messages_conversation_idx on public.support_messages (conversation_id, created_at);

alter table public.user_public_profiles enable row level security;
alter table public.kyc_documents enable row level security;
alter table public.support_conversations enable row level security;
alter table public.support_messages enable row level security;

create trigger user_public_profiles_touch before update on public.user_public_profiles
  for each row execute function kv_meta.touch_updated_at();
create trigger support_conversations_touch before update on public.support_conversations
  for each row execute function kv_meta.touch_updated_at();

-- Both tables feed the support chat's realtime channel.
do $$
begin
  if not exists (select 1 from pg_publication where pubname = 'supabase_realtime') then
    create publication supabase_realtime;
  end if;
end
$$;
alter publication supabase_realtime add table public.support_conversations, public.support_messages;
