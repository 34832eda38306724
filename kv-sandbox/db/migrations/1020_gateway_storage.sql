-- Gateway: storage buckets and object metadata (the bytes live under the
-- sandbox data directory). Access is decided by row-level security on
-- storage.objects, evaluated under the caller's role and claims.
create schema if not exists storage;
grant usage on schema storage to anon, authenticated, service_role;

create table if not exists storage.buckets (
  id                 text primary key,
  name               text not null unique,
  public             boolean not null default false,
  file_size_limit    bigint,
  allowed_mime_types text[],
  created_at         timestamptz not null default now(),
  updated_at         timestamptz not null default now()
);

create table if not exists storage.objects (
  id               uuid primary key default gen_random_uuid(),
  bucket_id        text not null references storage.buckets (id),
  name             text not null,
  owner            uuid default auth.uid(),
  metadata         jsonb not null default '{}'::jsonb,
  created_at       timestamptz not null default now(),
  updated_at       timestamptz not null default now(),
  last_accessed_at timestamptz not null default now(),
  unique (bucket_id, name)
);

-- The folders of an object name: 'kyc/abc/file.pdf' → {kyc,abc}.
create or replace function storage.foldername(name text) returns text[]
language sql immutable as $$
  select (string_to_array(name, '/'))[1:greatest(array_length(string_to_array(name, '/'), 1) - 1, 0)]
$$;

insert into storage.buckets (id, name, public, file_size_limit, allowed_mime_types) values
  ('avatars', 'avatars', true, 5242880, array['image/*']),
  ('kyc-documents', 'kyc-documents', false, 10485760, array['image/*', 'application/pdf']),
  ('support-attachments', 'support-attachments', false, 10485760, null)
on conflict (id) do nothing;

alter table storage.buckets enable row level security;
alter table storage.objects enable row level security;

grant select on storage.buckets to anon, authenticated;
grant all on storage.buckets, storage.objects to service_role;
grant select, insert, update, delete on storage.objects to authenticated;
grant select on storage.objects to anon;

drop policy if exists buckets_read on storage.buckets;
create policy buckets_read on storage.buckets for select using (true);

-- avatars: anyone reads; a user writes only under a folder named by their id.
drop policy if exists avatars_read on storage.objects;
create policy avatars_read on storage.objects for select using (bucket_id = 'avatars');
drop policy if exists avatars_insert on storage.objects;
create policy avatars_insert on storage.objects for insert to authenticated
  with check (bucket_id = 'avatars' and (storage.foldername(name))[1] = auth.uid()::text);
drop policy if exists avatars_update on storage.objects;
create policy avatars_update on storage.objects for update to authenticated
  using (bucket_id = 'avatars' and (storage.foldername(name))[1] = auth.uid()::text)
  with check (bucket_id = 'avatars' and (storage.foldername(name))[1] = auth.uid()::text);
drop policy if exists avatars_delete on storage.objects;
create policy avatars_delete on storage.objects for delete to authenticated
  using (bucket_id = 'avatars' and (storage.foldername(name))[1] = auth.uid()::text);

-- kyc-documents: kyc/{master account id}/… of the caller's own master account.
drop policy if exists kyc_all on storage.objects;
create policy kyc_all on storage.objects for all to authenticated
  using (bucket_id = 'kyc-documents' and (storage.foldername(name))[1] = 'kyc'
         and (storage.foldername(name))[2] in (select id::text from public.master_accounts where user_id = auth.uid()))
  with check (bucket_id = 'kyc-documents' and (storage.foldername(name))[1] = 'kyc'
         and (storage.foldername(name))[2] in (select id::text from public.master_accounts where user_id = auth.uid()));

-- support-attachments: support/{conversation id}/… of the caller's conversations.
drop policy if exists support_all on storage.objects;
create policy support_all on storage.objects for all to authenticated
  using (bucket_id = 'support-attachments' and (storage.foldername(name))[1] = 'support'
         and (storage.foldername(name))[2] in
             (select id::text from public.support_conversations where user_id = auth.uid()))
  with check (bucket_id = 'support-attachments' and (storage.foldername(name))[1] = 'support'
         and (storage.foldername(name))[2] in
             (select id::text from public.support_conversations where user_id = auth.uid()));
