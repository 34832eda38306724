-- Review of identity documents by the broker's staff (the console's "Identity"
-- page): staff read every document and its file, approve or reject it with a reason,
-- and the master account's kyc_status follows. Users still only ever leave their
-- documents pending (0010's trigger), and staff cannot review their own.

-- A user's write leaves the document pending; a staff review keeps its decision.
create or replace function kv_meta.force_kyc_pending() returns trigger
language plpgsql as $$
begin
  if current_user in ('authenticated', 'anon') then
    if tg_op = 'UPDATE' and kv_meta.is_staff()
       and old.master_account_id not in (select kv_meta.my_master_account_ids()) then
      -- A review: only the decision and its reason change, and a rejection says why.
      if new.status not in ('approved', 'rejected') then
        raise exception 'a review approves or rejects' using errcode = 'check_violation', constraint = 'kyc_review_decision';
      end if;
      if new.status = 'rejected' and coalesce(btrim(new.review_note), '') = '' then
        raise exception 'a rejection needs a reason' using errcode = 'check_violation', constraint = 'kyc_review_reason';
      end if;
      new.file_url := old.file_url;
      new.document_type := old.document_type;
      new.master_account_id := old.master_account_id;
      new.reviewed_at := now();
      new.updated_at := old.updated_at;
      return new;
    end if;
    new.status := 'pending';
    new.reviewed_at := null;
    new.review_note := null;
    new.updated_at := now();
  end if;
  return new;
end
$$;

grant update (status, review_note, reviewed_at) on public.kyc_documents to authenticated;
drop policy if exists kyc_documents_staff_read on public.kyc_documents;
create policy kyc_documents_staff_read on public.kyc_documents for select to authenticated
  using (kv_meta.is_staff());
drop policy if exists kyc_documents_staff_review on public.kyc_documents;
create policy kyc_documents_staff_review on public.kyc_documents for update to authenticated
  using (kv_meta.is_staff() and master_account_id not in (select kv_meta.my_master_account_ids()))
  with check (kv_meta.is_staff() and master_account_id not in (select kv_meta.my_master_account_ids()));

-- Staff open the documents (signed links) but never write in the bucket.
drop policy if exists kyc_staff_read on storage.objects;
create policy kyc_staff_read on storage.objects for select to authenticated
  using (bucket_id = 'kyc-documents' and kv_meta.is_staff());

-- The reviewer sees whose documents they are: account number, owner's e-mail and state.
create or replace function public.kyc_review_queue(p_include_reviewed boolean default false)
returns table (id uuid, master_account_id uuid, account_number text, user_email text, kyc_status text,
               document_type text, file_url text, status text, review_note text, reviewed_at timestamptz,
               created_at timestamptz, updated_at timestamptz)
language plpgsql stable security definer set search_path = '' as $$
begin
  if not kv_meta.is_staff() then
    raise exception 'staff only' using errcode = 'insufficient_privilege';
  end if;
  return query
    select d.id, d.master_account_id, m.account_number, u.email::text, m.kyc_status, d.document_type, d.file_url,
           d.status, d.review_note, d.reviewed_at, d.created_at, d.updated_at
      from public.kyc_documents d
      join public.master_accounts m on m.id = d.master_account_id
      join auth.users u on u.id = m.user_id
     where p_include_reviewed or d.status not in ('approved', 'rejected')
     order by (d.status in ('approved', 'rejected')), d.updated_at asc
     limit 500;
end
$$;
revoke all on function public.kyc_review_queue(boolean) from public;
grant execute on function public.kyc_review_queue(boolean) to authenticated;

-- The master account's identity check, from its documents: approved once the ID's
-- front and a proof of address are approved and nothing is waiting or rejected (an
-- ID without a back, e.g. a passport, needs no back); rejected while any document is
-- rejected; pending otherwise.
create or replace function kv_meta.kyc_status_of(p_master uuid) returns text
language sql stable security definer set search_path = '' as $$
  select case
    when bool_or(d.status = 'rejected') then 'rejected'
    when bool_and(d.status = 'approved')
         and bool_or(d.document_type = 'id_front') and bool_or(d.document_type = 'utility_bill') then 'approved'
    else 'pending' end
  from public.kyc_documents d where d.master_account_id = p_master
$$;

create or replace function kv_meta.follow_kyc_status() returns trigger
language plpgsql security definer set search_path = '' as $$
declare
  v_master uuid := coalesce(new.master_account_id, old.master_account_id);
  v_status text := coalesce(kv_meta.kyc_status_of(v_master), 'pending');
begin
  update public.master_accounts set kyc_status = v_status where id = v_master and kyc_status is distinct from v_status;
  return null;
end
$$;
drop trigger if exists kyc_documents_follow_status on public.kyc_documents;
create trigger kyc_documents_follow_status after insert or update or delete on public.kyc_documents
  for each row execute function kv_meta.follow_kyc_status();
